# Child interpreters running the test variant of the library (package
# OrvexTest: the package plus orvex::testing::failalloc, ::pending and
# ::live).  Sourced by the fault-injection and hostile-input suites.
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set ::orvexTestLib [file join $::env(ORVEX_LIBDIR) test libOrvexTest4.0.so]
} else {
    set ::orvexTestLib [file normalize [file join [file dirname [info script]] .. build test libOrvexTest4.0.so]]
}
tcltest::testConstraint testVariant [file exists $::orvexTestLib]

# A fresh child interpreter with the test variant loaded.
proc testInterp {} {
    set i [interp create]
    $i eval [list load $::orvexTestLib OrvexTest]
    return $i
}

# The tensors of an interpreter with their types, shapes and values.
proc tensorState {i} {
    $i eval {
        set s {}
        foreach c [lsort [info commands]] {
            if {[orvex::exists $c]} {
                lappend s $c [$c]
                foreach q {type dimensions} { catch {$c $q} r; lappend s $r }
            }
        }
        set s
    }
}
