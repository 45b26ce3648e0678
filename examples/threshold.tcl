# Image thresholding with Orvex.
#
#   tclsh examples/threshold.tcl ?image.pgm? ?threshold?
#
# Reads a grey image (any PGM; without an argument the script writes a
# small binary PGM of its own first), splits it at a threshold (default
# 128) and reports what lies at or above it: how many pixels, their
# bounding box, the mean brightness on each side, and the image drawn in
# characters ("#" bright, "." dark).
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(ORVEX_LIBDIR)]
} else {
    set ::auto_path [linsert $::auto_path 0 [file join [file dirname [info script]] .. build]]
}
package require Orvex 4.0

# Writes a binary PGM (magic P5) of width w and height h: a bright disc on a
# gradient.
proc writeSampleImage {file w h} {
    set pixels {}
    for {set y 0} {$y < $h} {incr y} {
        for {set x 0} {$x < $w} {incr x} {
            set d [expr {hypot($x - $w * 0.6, ($y - $h * 0.4) * 2)}]
            lappend pixels [expr {$d < 5 ? 230 - int($d * 10) : ($x * 7 + $y * 3) % 120}]
        }
    }
    set f [open $file wb]
    puts -nonewline $f "P5\n$w $h\n255\n[binary format c* $pixels]"
    close $f
}

set file [lindex $argv 0]
set threshold [expr {[llength $argv] > 1 ? [lindex $argv 1] : 128}]
set scratch ""
if {$file eq ""} {
    set scratch [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] orvex-threshold-[pid].pgm]
    writeSampleImage $scratch 24 10
    set file $scratch
}

orvex::create img -initfile $file
if {$scratch ne ""} { file delete $scratch }
lassign [img dimensions] height width
puts "image: $width x $height, [img type]"
puts "threshold: $threshold"
lassign [img minmax] lo hi
puts "darkest: [expr {int($lo)}], brightest: [expr {int($hi)}]"

# A 0/1 mask of the bright pixels.
orvex::create mask -type byte -size [img dimensions]
mask = boolean img >= scalar $threshold

# The bright pixels: their rows and columns, one entry per pixel.
set rows [img listindices {0} where >= scalar $threshold]
set cols [img listindices {1} where >= scalar $threshold]
puts "bright pixels: [llength $rows]"
if {[llength $rows]} {
    puts "bounding box: rows [tcl::mathfunc::min {*}$rows]..[tcl::mathfunc::max {*}$rows],\
          columns [tcl::mathfunc::min {*}$cols]..[tcl::mathfunc::max {*}$cols]"
}

# Mean brightness on each side, from the mask: the bright pixels are
# kept by multiplying with the mask; the dark ones by multiplying with its
# complement 1 - mask.
proc total {t} { tcl::mathop::+ 0 {*}[join [$t] " "] }
orvex::create bright -size [img dimensions]
bright = tensor img
bright *= tensor mask
orvex::create inverse -size [img dimensions]
inverse = scalar 1
inverse -= tensor mask
orvex::create dark -size [img dimensions]
dark = tensor img
dark *= tensor inverse
set n [llength $rows]
set m [expr {$width * $height - $n}]
puts [format "mean bright: %.2f" [expr {$n ? [total bright] / $n : 0.0}]]
puts [format "mean dark: %.2f" [expr {$m ? [total dark] / $m : 0.0}]]

# The image in two levels through a substitution table: 0 below the
# threshold, 255 at or above it.
set table {}
for {set v 0} {$v < 256} {incr v} { lappend table [expr {$v >= $threshold ? 255 : 0}] }
orvex::create levels -type byte -size [img dimensions]
levels = tensor img
levels substitute $table
mask *= scalar 255
puts "two-level image matches the mask: [levels == tensor mask]"

# The mask drawn in characters, one line per row.
for {set y 0} {$y < $height} {incr y} {
    puts [join [lmap v [mask section [list $y *]] {expr {$v ? "#" : "."}}] ""]
}
