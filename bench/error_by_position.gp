# Round-trip error against the reply's position among a sweep's replies,
# from the benchmark's targets.csv.
#   gnuplot -e "csv='TARGETS.csv'; out='PICTURE.png'" bench/error_by_position.gp
set datafile separator ","
set terminal pngcairo size 1000,560 font "sans,11"
set output out
set title "printed round trip minus the wire's, by the reply's position"
set xlabel "position of the reply among the sweep's replies"
set ylabel "error (us)"
set key top left
set grid ytics
set yrange [-25:25]
pick(name) = (strcol(1) eq name) ? column(7) : 1/0
plot csv using 8:(pick("far200")) every ::1 with points pt 7 ps 0.4 lc rgb "#1f77b4" title "200 hosts at 20 ms", \
     csv using 8:(pick("far50")) every ::1 with points pt 7 ps 0.5 lc rgb "#2ca02c" title "50 hosts at 20 ms", \
     csv using 8:(pick("burst50")) every ::1 with points pt 5 ps 0.5 lc rgb "#d62728" title "burst of 50", \
     0 with lines lc rgb "black" notitle
