#!/usr/bin/env bash
# Start-up cost of a program: CPU time (user + system) and largest resident
# set of `PROGRAM --version` over RUNS runs (default 100), and the number of
# shared libraries the dynamic loader maps for it.
#   bench/startup/measure_startup.sh build/release/tools/zkm37 [RUNS]
# Each run goes through GNU time (package `time`), whose own process is small,
# so the resident set it reports is the program's; the CPU time is that of
# time and the program together (time's share: see /bin/true's line).
set -euo pipefail
program=${1:?usage: measure_startup.sh PROGRAM [RUNS]}
runs=${2:-100}
python3 - "$program" "$runs" <<'PY'
import os, subprocess, sys, tempfile
program, runs = sys.argv[1], int(sys.argv[2])
cpu, rss = [], []
with tempfile.NamedTemporaryFile() as report:
    for _ in range(runs):
        pid = os.posix_spawn("/usr/bin/time", ["time", "-o", report.name, "-f", "%M",
                                               program, "--version"], os.environ,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, status, usage = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{program} --version failed")
        cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
        rss.append(int(open(report.name).read().split()[-1]) / 1024)
cpu.sort(); rss.sort()
log = subprocess.run([program, "--version"], env=dict(os.environ, LD_DEBUG="files"),
                     capture_output=True, text=True).stderr
libraries = {l.split("file=")[1].split()[0] for l in log.splitlines() if "file=" in l}
print(f"{os.path.basename(program)} --version, {runs} runs: CPU median {cpu[runs // 2]:.1f} ms, "
      f"max RSS median {rss[runs // 2]:.1f} MB, {len(libraries)} shared libraries loaded")
PY
