# Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>.
# The seeds are small, valid or nearly valid inputs of every kind each target
# decodes; the fuzzer mutates them from there.  Run: tclsh tests/fuzz/make_corpus.tcl
set here [file dirname [file normalize [info script]]]

proc seed {target name bytes} {
    set dir [file join $::here corpus $target]
    file mkdir $dir
    set f [open [file join $dir $name] wb]
    puts -nonewline $f $bytes
    close $f
}

# --- read: tensor files of every type and both variants, netpbm of all kinds
set types {double float int byte short unsigned}
set bfmt  {d f n c t n}
foreach ty $types code {0 1 2 3 4 5} fm $bfmt {
    set vals {1 2 3 4 5 6}
    # ASCII: order 2, extents 2 3
    seed read ascii-$ty [format T%02d [expr {2 * $code}]]2\n2\n3\n[join $vals \n]\n
    # binary: the same tensor
    seed read binary-$ty [binary format a3nnn[string index $fm 0]6 [format T%02d [expr {2 * $code + 1}]] 2 2 3 $vals]
}
seed read ascii-order0 T000\n2.5\n
seed read ascii-empty T042\n2\n0\n
seed read binary-order0 [binary format a3nd T01 0 -1.25]
seed read binary-order1 [binary format a3nnn3 T05 1 3 {-1 0 7}]
seed read binary-hugeheader [binary format a3nnn T07 2 100000 100000]abc
seed read p1 "P1\n# comment\n3 2\n1 0 1\n0 1 0\n"
seed read p2 "P2\n2 2\n15\n0 15\n7 20\n"
seed read p3 "P3\n1 2\n255\n10 20 30 40 50 60\n"
seed read p4 "P4\n10 2\n[binary format c4 {255 192 1 64}]"
seed read p5 "P5\n3 1\n255\n[binary format c3 {13 10 200}]"
seed read p6 "P6\n1 1\n100\n[binary format c3 {0 50 100}]"
seed read bad-magic T1x
seed read only-t T
seed read pm-magic7 P7
# PAM of depths 1 to 4, 8 and 16-bit samples; 16-bit grey and colour maps.
seed read pam-gray "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x00\x80\xff"
seed read pam-ga16 "P7\n# c\nWIDTH 1\nHEIGHT 2\nDEPTH 2\nMAXVAL 65535\nENDHDR\n[binary format S4 {1 65535 258 0}]"
seed read pam-rgb "P7\nTUPLTYPE RGB\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 15\nENDHDR\n\x01\x02\x0f"
seed read pam-rgba "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 4095\nTUPLTYPE RGB_ALPHA\nENDHDR\n[binary format S4 {1 2 3 4095}]"
seed read p5-16 "P5\n2 1\n65535\n[binary format S2 {1000 65535}]"
seed read p6-16 "P6\n1 1\n1000\n[binary format S3 {0 500 1000}]"
seed read p2-16 "P2\n2 1\n65535\n1000 65535\n"
# .npy: version 1.0 read in place, 2.0 big-endian Fortran order converted,
# 3.0 of order 0, and a 64-bit integer dtype.
proc npy {major header data} {
    set len [string length $header]
    set size [expr {$major == 1 ? [binary format s $len] : [binary format i $len]}]
    return "\x93NUMPY[binary format cc $major 0]$size$header$data"
}
seed read npy-v1-f8 [npy 1 "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }\n" [binary format d6 {1 2 3 4 5 6}]]
seed read npy-v2-fortran [npy 2 "{'descr': '>i2', 'fortran_order': True, 'shape': (2, 2), }\n" [binary format S4 {1 -2 3 4}]]
seed read npy-v3-order0 [npy 3 "{'descr': '|u1', 'fortran_order': False, 'shape': (), }\n" \x07]
seed read npy-i8 [npy 1 "{\"descr\": \"<i8\", \"shape\": (3,), \"fortran_order\": False}" [binary format w3 {-1 0 9007199254740993}]]

# --- lists: first byte mode (0 extents, 1 cross-section, 2 nested list),
# second byte the type or fixed tensor, then the Tcl value
foreach {n v} {dims-empty {} dims-3 {2 0 3} dims-neg {2 -1} dims-big {65536 65536}
               dims-17 {1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1}} {
    seed lists $n \x00\x00$v
}
foreach {n t v} {sec-0 0 {} sec-1 1 {{1 3}} sec-2 2 {{1 2} *} sec-2b 2 {* 2}
                 sec-3 3 {* * *} sec-4 4 {1 * 0 {0 1}} sec-bad 2 {{3 1} *}} {
    seed lists $n \x01[format %c $t]$v
}
foreach {n t v} {get-int 2 {{1 2} {3 4}} get-double 0 {{1.5 -2} {3e10 4}}
                 get-byte 3 {300 -1 7} get-scalar 1 7 get-ragged 2 {{1 2} {3}}
                 get-deep 0 {{{{{{1}}}}}} get-unsigned 5 {-1 4294967295}} {
    seed lists $n \x02[format %c $t]$v
}

# --- expr: statements over (the target of order 0 is written D()) A(3x4 double) B(4x2 float) C(3 int) D(byte
# scalar) E(2x2x2 short) F(5 unsigned) G(0x3 double)
set stmts {
    {C(i) = A(i,j) * B(j,k) * B(j,k)}
    {A(i,j) = A(i,j) + 1}
    {A(i,k) = A(i,j) * B(j,k) * 2 ; D = 3}
    {C(0:1) += C(1:2)}
    {F(i) -= 2 * F(i)}
    {E(i,j,k) = E(k,j,i) / 2}
    {D = A(i,i) * 0.5}
    {A(i,j) = -(A(i,j) - (2 + 3e2))}
    {B(j,k) *= A(0,j)}
    {G(i,j) = G(i,j)}
    {A(i,j=0:3:2) = 1.5}
    {A(i=(0,2:end),j) = B(j,i) * 2}
    {C(i=end:0:-1) = C(i)}
    {D() = A(i,i)}
    {F(i=1:3) /= C(i=0:2) - 1}
    {C(i) = sum(j : A(i,j))}
    {F(i=0:3) = max(k : A(k,i)) - min(k : A(k,i))}
    {D() = mean(i, j : A(i,j)) + prod(j : C(j))}
    {A(i,j) = exp(-A(i,j)) / 2 + sqrt(2)}
    {C(i) = sqrt(sum(j : square(A(i,j))))}
    {E(i,j,k) = abs(-E(k,j,i)) * recip(sum(l, m, n : E(l,m,n)))}
    {C(i) = sum(j, j : A(i,j))}
}
set i 0
foreach s $stmts { seed expr stmt-[incr i] $s }
seed expr split-args "C(i)\x01=\x01C(i)\x01+\x011"

# --- objcmd: byte strings decoded into calls; a spread of small seeds
expr {srand(7)}
for {set k 0} {$k < 24} {incr k} {
    set b {}
    set len [expr {8 + int(rand() * 40)}]
    for {set j 0} {$j < $len} {incr j} { lappend b [expr {int(rand() * 256)}] }
    seed objcmd random-$k [binary format c* $b]
}

# --- csv: first byte: type (mod 6), separator (/6 mod 4: , ; tab space),
# lines skipped (/24 mod 3), translation (/72 mod 4: auto lf crlf binary);
# then the table.
foreach {name choice table} [list \
    plain       0   "1,2,3\n4,5,6\n" \
    crlf-blank  0   "1,2\r\n3,4\r\n\r\n \n" \
    quoted      0   "\"1\",\" 2 \"\n\"3\"\"\",4\n" \
    nonfinite   0   "nan,inf,-inf,-0.0,1e-320,Infinity\n" \
    int-forms   2   "0x10,-1,4294967295,+7\n" \
    byte-empty  3   "1,,3\n" \
    semicolon   6   "1;2\n3;4" \
    tab         12  "1\t\t2\n3\t4\t\n" \
    skip        24  "header,x\n1,2\n" \
    lf          72  "1,2\r\n3,4\r\n" \
    crlf        144 "1,2\r\n3,4\r\n5,6" \
    binary      216 "1,2\n\xe9,3\n" \
    short-row   0   "1,2\n3\n" \
    not-number  0   "1,x\n" \
    open-quote  0   "1,\"2\n" \
    long-field  0   "[string repeat 7 300],1\n"] {
    seed csv $name [binary format c $choice]$table
}
