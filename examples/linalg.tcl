# A little linear algebra with Orvex.
#
#   tclsh examples/linalg.tcl ?matrix? ?vector?
#
# For a square matrix A (default a 3 x 3 symmetric one) and a vector x it
# prints A x, A times its transpose (computed twice: with the object
# command's tensor product and with orvex::expr), the trace, the Frobenius
# norm, and the dominant eigenvalue found by power iteration.
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(ORVEX_LIBDIR)]
} else {
    set ::auto_path [linsert $::auto_path 0 [file join [file dirname [info script]] .. build]]
}
package require Orvex 4.0

set matrix [expr {[llength $argv] > 0 ? [lindex $argv 0] : {{4 1 0} {1 3 1} {0 1 2}}}]
set vector [expr {[llength $argv] > 1 ? [lindex $argv 1] : {1 2 3}}]

orvex::create A -initial $matrix
orvex::create x -initial $vector
lassign [A dimensions] n cols
if {$n != $cols || [x dimensions] != $n} {
    error "need an n x n matrix and an n-vector"
}

# Prints a tensor's values, each with 6 decimals.
proc fmt {values} {
    if {[llength [lindex $values 0]] > 1} {
        return [join [lmap row $values {fmt $row}] " / "]
    }
    join [lmap v $values {format %.6f $v}] " "
}

# y = A x: the product summed over dimension 1 of A and dimension 0 of x.
orvex::create y -size [list $n]
y = multensor A x {1 0}
puts "A x: [fmt [y]]"

# A A^T, first with a transposed copy and the tensor product ...
orvex::create At -size [list $n $n]
At = tensor A
At permuteindices {1 0}
orvex::create P -size [list $n $n]
P = multensor A At {1 0}
puts "A A^T: [fmt [P]]"
# ... then in index notation, where the shared name j is summed over.
orvex::create Q -size [list $n $n]
orvex::expr {Q(i,k) = A(i,j) * A(k,j)}
puts "both ways agree: [P == tensor Q]"

# The trace: a contraction over both dimensions, and A(i,i).
orvex::create tr -size {}
tr = contraction A {0 1}
orvex::create tr2 -size {}
orvex::expr {tr2() = A(i,i)}
puts "trace: [format %.6f [tr]] [format %.6f [tr2]]"

orvex::create f -size {}
orvex::expr {f() = A(i,j) * A(i,j)}
puts "frobenius norm: [format %.6f [expr {sqrt([f])}]]"

# Power iteration: v <- A v / |A v|; the Rayleigh quotient v.A.v
# approaches the eigenvalue of largest magnitude.
orvex::create v -size [list $n]
v = scalar 1
orvex::create w -size [list $n]
orvex::create s -size {}
for {set k 0} {$k < 200} {incr k} {
    orvex::expr {w(i) = A(i,j) * v(j); s() = w(i) * w(i)}
    set norm [expr {sqrt([s])}]
    if {$norm == 0} break
    orvex::expr "v(i) = w(i) / $norm"
}
orvex::expr {s() = v(i) * A(i,j) * v(j)}
puts "dominant eigenvalue: [format %.6f [s]]"
