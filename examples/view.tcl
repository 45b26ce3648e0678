# view.tcl -- shows a tensor as a heat map in a Tk window.
#
#     tclsh view.tcl ?options? ?file?
#
# file is anything orvex::create -initfile reads: a numpy .npy file, a
# tensor file, a PGM or PPM image.  Without one it shows a made-up surface.
# An order-2 tensor goes through the colormap; an order-3 tensor with last
# extent 3 or 4 is shown as RGB or RGBA pixels.  Options:
#
#     -colormap name   gray, viridis (the default), magma or coolwarm
#     -range {lo hi}   the values shown as the colormap's ends (default:
#                      the tensor's smallest and largest finite values)
#     -zoom n          each element as n x n pixels (default 1)
#     -write file      write the picture as a PPM file and exit, without
#                      showing a window (for scripts and tests; Tk still
#                      needs a display, such as xvfb-run's)
#
# The window shows the picture, a colour bar and the range; q or Escape
# closes it.
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set auto_path [linsert $auto_path 0 $::env(ORVEX_LIBDIR)]
}
# Tk takes options such as -colormap from argv for itself: the script's
# own arguments are kept aside before Tk is loaded.
set args $argv
set argv {}
package require Tk
package require OrvexTk 4.0

proc usage {} {
    puts stderr "usage: view.tcl ?-colormap name? ?-range {lo hi}? ?-zoom n? ?-write file.ppm? ?file?"
    exit 2
}

set opts [dict create -colormap viridis -zoom 1]
set file ""
for {set i 0} {$i < [llength $args]} {incr i} {
    set a [lindex $args $i]
    if {$a in {-colormap -range -zoom -write}} {
        if {$i + 1 >= [llength $args]} usage
        dict set opts $a [lindex $args [incr i]]
    } elseif {$file eq "" && ![string match -* $a]} {
        set file $a
    } else {
        usage
    }
}

# The tensor: from the file, or a surface of sin(x) cos(y) ripples.
if {$file ne ""} {
    orvex::create data -initfile $file
} else {
    set rows {}
    for {set r 0} {$r < 120} {incr r} {
        set row {}
        for {set c 0} {$c < 160} {incr c} {
            lappend row [expr {sin($c / 12.0) * cos($r / 15.0) + $r / 240.0}]
        }
        lappend rows $row
    }
    orvex::create data -initial $rows
}

set putOpts {}
if {[data order] == 2} { lappend putOpts -colormap [dict get $opts -colormap] }
if {[dict exists $opts -range]} {
    set range [dict get $opts -range]
    lappend putOpts -range $range
} elseif {[data type] eq "byte"} {
    set range {0 255}
} else {
    set mm [data minmax]
    set range [list [lindex $mm 0] [lindex $mm 1]]
}
image create photo heat
orvex::tk::put data heat {*}$putOpts
set shown heat
if {[dict get $opts -zoom] > 1} {
    set shown [image create photo zoomed]
    zoomed copy heat -zoom [dict get $opts -zoom]
}

if {[dict exists $opts -write]} {
    $shown write [dict get $opts -write] -format ppm
    exit 0
}

# The colour bar: the levels 0..255 through the same colormap.
if {[data order] == 2} {
    orvex::create bar -type byte -size {1 256}
    bar sequence
    image create photo barPhoto
    orvex::tk::put bar barPhoto -colormap [dict get $opts -colormap]
    image create photo barShown
    barShown copy barPhoto -zoom 1 16
    label .bar -image barShown -borderwidth 0
}
wm title . "[expr {$file eq "" ? "ripples" : [file tail $file]}]: [data dimensions] [data type]"
label .pic -image $shown -borderwidth 0
label .range -text [format "%.6g .. %.6g" {*}$range]
pack .pic
if {[winfo exists .bar]} { pack .bar -pady {4 0} }
pack .range
bind . <KeyPress-q> exit
bind . <Escape> exit
