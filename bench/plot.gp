# Per-call cost against registrations, hive and in-memory registry, from the
# data bench/report.py writes. Called with
#   gnuplot -e "datafile='...'; outfile='...'; bare=<us>; floor=<us>" bench/plot.gp
# Blocks of the data file: 0 getter, 1 ID list, 2 desktop-module getter,
# 3 listing (reads); 4 setter, 5 install + remove, 6 reset restore (writes);
# 7 the listing made anew at every call.
set terminal pngcairo size 1400,600 font "DejaVu Sans,10"
set output outfile
set multiplot layout 1,2
set grid
set xlabel "registrations"
set ylabel "time per call (µs)"
set xrange [0:105]

set title "Read calls (logarithmic time axis)"
set key top left box opaque
set logscale y
set yrange [*:*]
plot datafile index 0 using 1:2 with linespoints lw 2 lc 1 pt 7 title "TvGetCreatorPriority, hive", \
     ""       index 0 using 1:3 with linespoints lw 2 lc 1 pt 6 dt 2 title "TvGetCreatorPriority, memory", \
     ""       index 1 using 1:2 with linespoints lw 2 lc 2 pt 7 title "TvGetCreatorIDList, hive", \
     ""       index 1 using 1:3 with linespoints lw 2 lc 2 pt 6 dt 2 title "TvGetCreatorIDList, memory", \
     ""       index 2 using 1:2 with linespoints lw 2 lc 3 pt 7 title "UiGetCreatorModule, hive", \
     ""       index 2 using 1:3 with linespoints lw 2 lc 3 pt 6 dt 2 title "UiGetCreatorModule, memory", \
     ""       index 3 using 1:2 with linespoints lw 2 lc 4 pt 7 title "TvGetConduitCount, hive", \
     ""       index 3 using 1:3 with linespoints lw 2 lc 4 pt 6 dt 2 title "TvGetConduitCount, memory", \
     ""       index 7 using 1:2 with linespoints lw 2 lc 5 pt 7 title "TvGetConduitCount listing anew, hive", \
     ""       index 7 using 1:3 with linespoints lw 2 lc 5 pt 6 dt 2 title "TvGetConduitCount listing anew, memory", \
     floor with lines lw 2 lc 8 dt 3 title "floor (lock, counter, hash lookup)", \
     20 * floor with lines lw 1 lc 8 dt 4 title "20 x the floor"

set title "Write calls (logarithmic time axis)"
set key bottom right box opaque
set yrange [*:*]
plot datafile index 4 using 1:2 with linespoints lw 2 lc 1 pt 7 title "TvSetCreatorPriority, hive", \
     ""       index 4 using 1:3 with linespoints lw 2 lc 1 pt 6 dt 2 title "TvSetCreatorPriority, memory", \
     ""       index 5 using 1:2 with linespoints lw 2 lc 2 pt 7 title "install + remove, hive", \
     ""       index 5 using 1:3 with linespoints lw 2 lc 2 pt 6 dt 2 title "install + remove, memory", \
     ""       index 6 using 1:2 with linespoints lw 2 lc 3 pt 7 title "TvRestoreWyncrestSettings(1), hive", \
     ""       index 6 using 1:3 with linespoints lw 2 lc 3 pt 6 dt 2 title "TvRestoreWyncrestSettings(1), memory", \
     bare with lines lw 2 lc 8 dt 3 title "bare durable SQLite commit"
unset multiplot
