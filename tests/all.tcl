# Runs every tests/*.test file in a child tclsh and exits non-zero when any
# test fails or a file does not reach its summary line (a crash, an error
# outside a test, an early exit).  Arguments are passed to each file as
# tcltest options, for example: tclsh tests/all.tcl -match list-*
# ORVEX_TEST_WRAPPER, when set, is a command prefix put in front of each
# child tclsh (make valgrind runs every file under memcheck this way); a
# child that exits non-zero fails its file even when its tests passed.
# ORVEX_TEST_DIR, when set, names the folder whose *.test files are run
# instead (tests/tk, the Tk suite, runs this way under xvfb-run).
set here [file dirname [file normalize [info script]]]
set testDir $here
if {[info exists ::env(ORVEX_TEST_DIR)]} { set testDir [file normalize $::env(ORVEX_TEST_DIR)] }
if {![info exists ::env(ORVEX_LIBDIR)]} {
    set ::env(ORVEX_LIBDIR) [file normalize [file join $here .. build]]
}
set wrapper {}
if {[info exists ::env(ORVEX_TEST_WRAPPER)]} { set wrapper $::env(ORVEX_TEST_WRAPPER) }
set total 0; set failed 0; set bad {}
set tmp [file join [pwd] orvex-test-tmp]
file mkdir $tmp
foreach f [lsort [glob -directory $testDir *.test]] {
    set name [file tail $f]
    set code [catch {exec {*}$wrapper [info nameofexecutable] $f -tmpdir $tmp {*}$argv 2>@1} out opts]
    puts $out
    if {![regexp {Total\s+(\d+)\s+Passed\s+(\d+)\s+Skipped\s+(\d+)\s+Failed\s+(\d+)} $out -> t p s n]} {
        lappend bad "$name (no summary; exit [dict get $opts -code])"
        continue
    }
    incr total $t
    incr failed $n
    if {$n > 0} { lappend bad "$name ($n failed)" }
    if {$code && [lindex [dict get $opts -errorcode] 0] eq "CHILDSTATUS"} {
        lappend bad "$name (exit status [lindex [dict get $opts -errorcode] 2])"
    }
}
puts "all.tcl: $total tests, $failed failed"
if {[llength $bad]} {
    puts "Files with failures: [join $bad {, }]"
    exit 1
}
exit 0
