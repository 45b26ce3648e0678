# Loads the package from the build directory for a test file.
package require tcltest 2.5
namespace import -force ::tcltest::*
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(ORVEX_LIBDIR)]
} else {
    set ::auto_path [linsert $::auto_path 0 [file normalize [file join [file dirname [info script]] .. build]]]
}
package require Orvex 4.0

# The thread counts at which the suites run a kernel to compare its result
# with the one-thread result: 1 first, then the others.  Memcheck runs the
# threads one at a time, and make valgrind names fewer counts in
# ORVEX_TEST_THREAD_COUNTS.
set ::threadCounts {1 3 8}
if {[info exists ::env(ORVEX_TEST_THREAD_COUNTS)]} {
    set ::threadCounts $::env(ORVEX_TEST_THREAD_COUNTS)
    if {[lindex $::threadCounts 0] ne "1" || [llength $::threadCounts] < 2} {
        error "ORVEX_TEST_THREAD_COUNTS must be 1 and at least one more thread count, not \"$::threadCounts\""
    }
}

# Deletes the named tensor commands if they exist.
proc cleanTensors {args} {
    foreach t $args {
        if {[llength [info commands $t]]} { rename $t {} }
    }
}

# The object command's usage text for the command word name.
proc usageOf {name} {
    set m "Usage:\n"
    foreach l {{ order} { type} { dimensions} { flipindices <index_list>}
               { permuteindices <index_list>} { <cross_section> write <file>}
               { <cross_section> op operand}} {
        append m "\t$name$l\n"
    }
    append m "The cross-section is optional. Legal valuse for \"op\"\n" \
        "are =, +=, -=, *=, /=, <, <=, >, >=, ==, and !=.\n" \
        "Legal forms for the operand are\n" \
        "\ttensor <tensor> cross_section\n\tarray <array>\n\tscalar <value>\n" \
        "\tfile <file_name>\n\tcontraction <tensor> <index-pair>\n" \
        "\tmultensor <tensor> <tensor> <index-pair>\n\touter <tensor> <tensor>\n"
    return $m
}

# Scratch files: the path of a file in the temporary directory, noted for
# removeScratchFiles at the end of the file.
set ::scratchFiles {}
proc tmpf {name} {
    set p [file join [temporaryDirectory] $name]
    if {$p ni $::scratchFiles} { lappend ::scratchFiles $p }
    return $p
}
proc removeScratchFiles {} {
    file delete -force {*}$::scratchFiles
    set ::scratchFiles {}
}
# Writes data to the scratch file name as bytes; returns its path.
proc putBytes {name data} {
    set f [open [tmpf $name] wb]
    puts -nonewline $f $data
    close $f
    tmpf $name
}
# The bytes of the file at path.
proc getBytes {path} {
    set f [open $path rb]
    set d [read $f]
    close $f
    return $d
}
# Type name and extents of a tensor, taken from the header of its binary file.
proc header {t} {
    $t write [tmpf header.bin]
    set d [getBytes [tmpf header.bin]]
    binary scan $d a1a2n tee magic order
    binary scan $d @7n$order dims
    scan $magic %d m
    list [lindex {double float int byte short unsigned} [expr {$m / 2}]] $dims
}

# Reflected channels whose handler can run a script in the middle of a read
# or a write.  [testChan::reader bytes ?option value ...?] serves the bytes;
# [testChan::writer ?option value ...?] takes what it is given.  Options:
#   -script S  a script run at global level by the handler's read or write
#              call number -at (1 is the first), before that call serves or
#              takes anything; an error in it is the call's error
#   -at N      (default 1)
#   -limit L   the writer takes L bytes in all, then fails with "device full"
# Any other option goes to chan configure.  [testChan::calls ch] is the
# number of read or write calls so far, [testChan::received ch] the number
# of bytes the writer has taken and [testChan::written ch] those bytes; they
# stay known after the channel is closed.
namespace eval testChan {
    variable state
    proc reader {bytes args} { make read $bytes $args }
    proc writer {args} { make write {} $args }
    proc make {mode bytes opts} {
        variable state
        set ch [chan create $mode [namespace code handler]]
        set s [dict create bytes $bytes pos 0 calls 0 script {} at 1 limit -1 taken 0 data {}]
        set conf {}
        foreach {o v} $opts {
            if {$o in {-script -at -limit}} { dict set s [string range $o 1 end] $v } else { lappend conf $o $v }
        }
        set state($ch) $s
        if {[llength $conf]} { chan configure $ch {*}$conf }
        return $ch
    }
    # Defines these procedures in the interpreter i as well.
    proc copyTo {i} {
        foreach p [info procs [namespace current]::*] {
            set params {}
            foreach a [info args $p] {
                if {[info default $p $a d]} { lappend params [list $a $d] } else { lappend params $a }
            }
            $i eval [list namespace eval [namespace current] {}]
            $i eval [list proc $p $params [info body $p]]
        }
    }
    proc calls {ch} { variable state; dict get $state($ch) calls }
    proc received {ch} { variable state; dict get $state($ch) taken }
    proc written {ch} { variable state; dict get $state($ch) data }
    proc handler {cmd ch args} {
        variable state
        switch -- $cmd {
            initialize { return [list initialize finalize watch {*}[lindex $args 0]] }
            finalize - watch {}
            read - write {
                dict incr state($ch) calls
                set s $state($ch)
                if {[dict get $s calls] == [dict get $s at] && [dict get $s script] ne ""} {
                    uplevel #0 [dict get $s script]
                }
                if {$cmd eq "read"} {
                    set pos [dict get $s pos]
                    set part [string range [dict get $s bytes] $pos [expr {$pos + [lindex $args 0] - 1}]]
                    dict set state($ch) pos [expr {$pos + [string length $part]}]
                    return $part
                }
                set n [string length [lindex $args 0]]
                set limit [dict get $s limit]
                if {$limit >= 0 && [dict get $s taken] + $n > $limit} { error "device full" }
                dict incr state($ch) taken $n
                dict append state($ch) data [lindex $args 0]
                return $n
            }
        }
    }
}

# Error codes.  Every error that Orvex raises has the code {ORVEX CLASS
# ?DETAIL ...?}, or Tcl's own code where a Tcl call left its own message.
set ::orvexClasses {USAGE VALUE SHAPE INDEX LIMIT MEMORY NOTFOUND EXISTS IO FORMAT PARSE CHANGED SAFE}
# What is wrong with the code of an error raised by Orvex, or "".  The codes
# that Tcl's own calls leave begin with TCL, POSIX or ARITH (TK for Tk's).
proc codeProblem {code} {
    if {[catch {llength $code}]} { return "error code \"$code\" is not a list" }
    switch -- [lindex $code 0] {
        ORVEX {
            if {[lindex $code 1] ni $::orvexClasses} { return "error code {$code} has no known class" }
            return ""
        }
        TCL - POSIX - ARITH - TK { return "" }
    }
    return "error code {$code} is neither ORVEX nor Tcl's"
}
# True when the innermost command of the error trace info is an Orvex
# command: an orvex:: command or a tensor (of this interpreter or of a
# child).  A command word that is a plain variable ($t) is read in the frame
# of the caller's caller, where the command ran.
proc raisedByOrvex {info} {
    if {![regexp {\n    while executing\n"([^\s"]+)} $info -> word]} { return 0 }
    if {[regexp {^\$([\w:]+)$} $word -> var] && [catch {uplevel 2 [list set $var]} word]} { return 0 }
    if {[string match orvex::* [string trimleft $word :]]} { return 1 }
    if {[catch {orvex::exists $word} is] == 0 && $is} { return 1 }
    if {[catch {interp children} kids]} { set kids [interp slaves] }
    foreach i $kids {
        if {[catch {$i eval [list orvex::exists $word]} is] == 0 && $is} { return 1 }
    }
    return 0
}
# Every test body runs through this check (tcltest's hook for running a
# body): an error raised by an Orvex command, in the body itself or in a
# catch within it, fails the test unless it has a proper code.  Everything
# else passes through unchanged.
proc checkCaughtCode {cmd code result op} {
    if {$code == 0 && $result == 1 && [raisedByOrvex $::errorInfo]} {
        set problem [codeProblem $::errorCode]
        if {$problem ne ""} { error "Orvex error caught by \"[string range $cmd 0 60]\": $problem" }
    }
}
proc ::tcltest::EvalTest {script} {
    trace add execution ::catch leave ::checkCaughtCode
    set code [catch {uplevel 1 $script} result opts]
    trace remove execution ::catch leave ::checkCaughtCode
    if {$code != 1} { return -code $code $result }
    if {[raisedByOrvex [dict get $opts -errorinfo]]} {
        set problem [codeProblem [dict get $opts -errorcode]]
        if {$problem ne ""} { return -code error "Orvex error \"$result\": $problem" }
    }
    return -code error -errorcode [dict get $opts -errorcode] -errorinfo [dict get $opts -errorinfo] $result
}
