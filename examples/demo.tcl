# A short tour of Orvex.  Run with `make demo`.
#
# Every step prints the command, as you would type it, and what it returns.
# The files the tour writes go into a scratch directory that is removed at
# the end.
if {[info exists ::env(ORVEX_LIBDIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(ORVEX_LIBDIR)]
} else {
    set ::auto_path [linsert $::auto_path 0 [file join [file dirname [info script]] .. build]]
}

# Prints a command and what it returns.  A step that fails unexpectedly
# says so and the tour goes on to the end.
proc show {script} {
    puts "% [string trim $script]"
    if {[catch {uplevel #0 $script} r]} {
        puts "(unexpected error: [lindex [split $r \n] 0])"
        return
    }
    if {$r ne ""} { puts $r }
}

# Prints a command that is meant to fail, and the message it gives.
proc showError {script} {
    puts "% [string trim $script]"
    if {[catch {uplevel #0 $script} r]} {
        puts "error: $r"
    } else {
        puts "(expected an error, got: $r)"
    }
}

proc section {title} { puts "\n# ---- $title" }

set ::dir [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] orvex-demo-[pid]]
file mkdir $::dir

section "Loading the package"
show {package require Orvex 4.0}

section "Tensors from lists and from sizes"
show {orvex::create m -type int -initial {{1 2 3} {4 5 6}}}
show {m}
show {m order}
show {m type}
show {m dimensions}
show {orvex::exists m}
show {orvex::exists set}
show {orvex::create z -size {2 4}}
show {z}
show {orvex::create s -type float -initial 2.5}
show {s order}
show {s}

section "Cross-sections: rows, columns, blocks, single elements"
show {m section {1 *}}
show {m section {* 2}}
show {m section {* {1 2}}}
show {m section {0 2}}

section "A small grey image that the tour writes itself (ASCII PGM)"
show {
set f [open [file join $::dir tiny.pgm] w]
puts $f "P2\n# 4 x 3 pixels, maxval 255\n4 3\n255"
puts $f "0 64 128 255\n32 96 160 224\n255 128 64 0"
close $f
}
show {orvex::create img -initfile [file join $::dir tiny.pgm]}
show {img type}
show {img dimensions}
show {img}

section "Rearranging"
show {orvex::create r -initial {{1 2 3} {4 5 6}}}
show {r flipindices {1}}
show {r}
show {r permuteindices {1 0}}
show {r}
show {r reshape {2 3}}
show {r}
show {r swap row {0 1}}
show {r}
show {r insert 1 col after end}
show {r}
show {r delete col {0}}
show {r}

section "Arithmetic on tensors and sections"
show {orvex::create a -initial {{1 2 3} {4 5 6}}}
show {a += scalar 10}
show {a}
show {a section {0 *} *= scalar 2}
show {a}
show {a -= array {{1 1 1} {1 1 1}}}
show {a}
show {z section {* {0 2}} = tensor a}
show {z}
show {a /= scalar 0}
show {a section {1 *}}

section "Comparisons"
show {a > scalar 0}
show {a == tensor a}
show {m section {1 *} >= array {4 5 7}}
showError {a = array {1 2 3}}

section "Matrix product and trace"
show {orvex::create p -initial {{1 2 3} {4 5 6}}}
show {orvex::create q -initial {{1 0} {0 1} {1 1}}}
show {orvex::create c -size {2 2}}
show {c = multensor p q {1 0}}
show {c}
show {orvex::create t -size {}}
show {t = contraction c {0 1}}
show {t}
show {c = scalar 0}
show {orvex::expr {c(i,k) = p(i,j) * q(j,k)}}
show {c}
show {orvex::expr {t() = c(i,i)}}
show {t}
show {orvex::create ct -size {2 2}}
show {orvex::expr {ct(k,i) = c(i,k) * 2 - 1}}
show {ct}

section "Masks"
show {orvex::create bright -type byte -size [img dimensions]}
show {bright = boolean img > scalar 100}
show {bright}
show {orvex::create kept -type byte -size [img dimensions]}
show {kept = tensor img}
show {kept *= boolean img > scalar 100}
show {kept}

section "Searching and summarising"
show {img minmax}
show {img minmax -indices}
show {img stats}
show {img section {1 *} stats}
show {img listindices where == scalar 255}
show {img listindices {1} where >= scalar 200}
show {img section {1 *} listindices where > tensor img section {0 *}}
show {orvex::create n -size {2 3}}
show {n sequence}
show {n}
show {n apply sqrt}
show {n saturate 1 2}
show {n}
show {orvex::create w -initial {-2.5 -0.5 0.5 2.5 3.7}}
show {w apply round}
show {w}
show {w apply square}
show {w apply log2}
show {w}
show {orvex::create v -type int -initial {-7 0 12}}
show {v apply sign}
show {v}
show {m put into cells if > 4}
show {lsort [array names cells]}

section "Tensor files, ASCII and binary"
show {m write [file join $::dir m.txt] ascii}
show {
set f [open [file join $::dir m.txt]]
set text [read $f]
close $f
join [split [string trim $text] \n] |
}
show {orvex::create m2 -initfile [file join $::dir m.txt]}
show {m2}
show {m write [file join $::dir m.bin]}
show {file size [file join $::dir m.bin]}
show {orvex::create m3 -initfile [file join $::dir m.bin]}
show {list [m3 type] [m3 == tensor m]}
show {m section {1 *} write [file join $::dir row.bin]}
show {orvex::create row -initfile [file join $::dir row.bin]}
show {list [row dimensions] [row]}

section "Tensors are commands: renaming and deleting"
show {rename m mat}
show {list [orvex::exists m] [orvex::exists mat]}
show {rename mat {}}
show {orvex::exists mat}

file delete -force $::dir
puts "\n# ---- End of the tour"
