# The Tk row of orvex_bench, run by it under xvfb-run in a tclsh of its
# own:  tclsh tk_put.tcl LIBDIR RUNS
# Times orvex::tk::put of a 1000 x 1000 "double" tensor through the viridis
# colormap into a photo shown in a window, after one untimed warm-up, and
# the photo's own copy of a photo of the same size for comparison.  Prints
# the two medians in milliseconds.
lassign $argv libdir runs
set auto_path [linsert $auto_path 0 $libdir]
package require OrvexTk 4.0
orvex::create heat -size {1000 1000}
heat sequence
image create photo shown
label .l -image shown
pack .l
orvex::tk::put heat shown -colormap viridis
update
image create photo copy
proc median {script} {
    set ts {}
    for {set i 0} {$i < $::runs} {incr i} { lappend ts [lindex [uplevel #0 [list time $script]] 0] }
    expr {[lindex [lsort -integer $ts] [expr {$::runs / 2}]] / 1000.0}
}
set put [median {orvex::tk::put heat shown -colormap viridis}]
set cp [median {copy copy shown -compositingrule set}]
puts "$put $cp"
exit
