# Paired timing of one kernel on 1 thread and on P threads, alternately,
# medians of 7 samples: prints the time on P threads over the time on one.
# Used to choose the grains of the kernels that run in pieces (the figures
# are written beside the constants).
#
#   ORVEX_LIBDIR=build tclsh bench/grain.tcl kind P n
#
# kind: add scale conv cmp mask minmax sat sin expr list; n doubles.
lappend auto_path $env(ORVEX_LIBDIR)
package require Orvex
set kind [lindex $argv 0]
set P [lindex $argv 1]
set n [lindex $argv 2]
proc median {l} { lindex [lsort -real $l] [expr {[llength $l] / 2}] }
orvex::create a -type double -size [list $n]
orvex::create b -type double -size [list $n]
orvex::create c -type byte -size [list $n]
orvex::create m -type byte -size [list $n]
a sequence
a /= scalar $n
b sequence
set reps [expr {max(20, 20000000 / $n)}]
switch $kind {
    add   { set s {a += tensor b} }
    scale { set s {a *= scalar 1.0000001} }
    conv  { set s {c = tensor a} }
    cmp   { set s {a < scalar 3} }
    mask  { set s {m = boolean a > scalar 0.5} }
    minmax { set s {a minmax} }
    sat   { set s {a saturate 0.1 0.9} }
    sin   { set s {a apply sin}; set reps [expr {max(5, $reps / 20)}] }
    expr  { set s {orvex::expr {a(i) = b(i) + a(i)}} }
    list  { set s {a listindices where > scalar 2} }
}
set t1 {}; set tp {}
for {set k 0} {$k < 7} {incr k} {
    orvex::configure -threads 1
    lappend t1 [lindex [time $s $reps] 0]
    orvex::configure -threads $P
    lappend tp [lindex [time $s $reps] 0]
}
puts [format "%-6s n=%-8d P=%d  1 thread %8.1f us  %d threads %8.1f us  ratio %.2f" $kind $n $P [median $t1] $P [median $tp] [expr {[median $tp] / [median $t1]}]]
