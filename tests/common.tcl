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
