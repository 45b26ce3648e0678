# Reductions and element functions in orvex::expr, and summary statistics.
#
#   tclsh examples/reductions.tcl ?rows? ?columns?
#
# Builds a rows x columns matrix (default 4 x 5, each at least 2) whose element (i, j) is
# ((7i + 3j) mod 11 - 5) / 4, then prints its row sums, column maxima and
# mean, the Euclidean norm of each row, exp(-A) and the statistics of the
# whole matrix.  Numbers are printed with four decimals.
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(ORVEX_LIBDIR)]
} else {
    set ::auto_path [linsert $::auto_path 0 [file join [file dirname [info script]] .. build]]
}
package require Orvex 4.0

set rows [expr {[llength $argv] > 0 ? [lindex $argv 0] : 4}]
set cols [expr {[llength $argv] > 1 ? [lindex $argv 1] : 5}]
if {!([string is integer -strict $rows] && $rows >= 2 && [string is integer -strict $cols] && $cols >= 2)} {
    puts stderr "usage: tclsh reductions.tcl ?rows? ?columns? (each at least 2)"
    exit 1
}

set init {}
for {set i 0} {$i < $rows} {incr i} {
    set row {}
    for {set j 0} {$j < $cols} {incr j} { lappend row [expr {((7 * $i + 3 * $j) % 11 - 5) / 4.0}] }
    lappend init $row
}
orvex::create A -initial $init

proc show {values} { join [lmap v $values {format %.4f $v}] " " }

orvex::create r -size $rows
orvex::create c -size $cols
orvex::create n -size $rows
orvex::create m -size {}
orvex::create E -size [list $rows $cols]

orvex::expr {r(i) = sum(j : A(i,j))}
puts "matrix: $rows x $cols"
puts "row sums: [show [r]]"

orvex::expr {c(j) = max(i : A(i,j))}
puts "column maxima: [show [c]]"

orvex::expr {m() = mean(i, j : A(i,j))}
puts "mean: [format %.4f [m]]"

orvex::expr {n(i) = sqrt(sum(j : square(A(i,j))))}
puts "row norms: [show [n]]"

orvex::expr {E(i,j) = exp(-A(i,j))}
set flat [concat {*}[E]]
for {set i 0} {$i < $rows} {incr i} {
    puts "exp(-A) row $i: [show [lrange $flat [expr {$i * $cols}] [expr {($i + 1) * $cols - 1}]]]"
}

set st [A stats]
puts "stats: count [dict get $st count][join [lmap k {sum mean min max std} {
    format " %s %.4f" $k [dict get $st $k]
}] {}]"
