# A short tour of Orvex.  Run with `make demo`.
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(ORVEX_LIBDIR)]
} else {
    set ::auto_path [linsert $::auto_path 0 [file join [file dirname [info script]] .. build]]
}

# Prints a command and what it returns, as a newcomer would type it.
proc show {script} {
    puts "% $script"
    set r [uplevel #0 $script]
    if {$r ne ""} { puts $r }
}

show {package require Orvex 4.0}
show {orvex::create m -type int -initial {{1 2 3} {4 5 6}}}
show {m}
show {orvex::exists m}
show {orvex::exists set}
