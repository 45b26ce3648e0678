# Loads the package from the build directory for a test file.
package require tcltest 2.5
namespace import -force ::tcltest::*
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(ORVEX_LIBDIR)]
} else {
    set ::auto_path [linsert $::auto_path 0 [file normalize [file join [file dirname [info script]] .. build]]]
}
package require Orvex 4.0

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
