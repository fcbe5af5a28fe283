#!/usr/bin/python3
"""Times noxtune against the cost of reading the bytes and against other MIDI
parsers, on the workloads that makecorpus wrote. Run through bench/run.

Every round runs each tool once, in an order that rotates from round to round,
so that drift of a shared machine spreads over all tools alike. Reported per
workload: the median wall time, MB/s, the peak resident set of the process tree
and the time of each tool relative to noxtune. Instruction counts from
callgrind follow, since they repeat exactly where wall times do not.
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def workloads(data):
    corpus = sorted(glob.glob(os.path.join(data, "corpus", "*.mid")))
    out = []
    if corpus:
        out.append(("corpus", os.path.join(data, "corpus", "*.mid"), corpus))
    for name in ("notes20m", "notes2m", "tracks200", "metasysex", "straddle"):
        path = os.path.join(data, "synthetic", name + ".mid")
        out.append((name, path, [path]))
    return out


class tool:
    def __init__(self, name, command, env=None, peer=False):
        self.name = name
        self.command = command  # (pattern, files) -> argv
        self.env = env
        self.peer = peer


def tools(args):
    build = args.build
    found, missing = [], []
    sh_loop = 'for f in "$@"; do midicsv "$f" /dev/null || true; done'
    if os.path.basename(args.noxtune) == "noxtune":
        found.append(tool("noxtune", lambda pat, files: [args.noxtune, pat]))
    else:  # a stand-in that takes file names
        found.append(tool("noxtune", lambda pat, files: [args.noxtune] + files))
    found.append(tool("libscan", lambda pat, files: [os.path.join(build, "libscan")] + files))
    found.append(tool("readall", lambda pat, files: [os.path.join(build, "readall")] + files))
    # The reference decoder: the checker's checks in plain C (refdecode.c).
    found.append(tool("refdecode",
                      lambda pat, files: [os.path.join(build, "refdecode")] + files))
    # Songs in memory: loaded, and loaded and saved with every byte kept.
    songbench = os.path.join(build, "songbench")
    found.append(tool("songload", lambda pat, files: [songbench, "load"] + files))
    found.append(tool("songsave", lambda pat, files: [songbench, "save"] + files))
    found.append(tool("cat", lambda pat, files: ["cat"] + files))
    if shutil.which("midicsv"):
        found.append(tool("midicsv", lambda pat, files: ["sh", "-c", sh_loop, "sh"] + files, peer=True))
    else:
        missing.append("midicsv (apt-get install midicsv)")
    if subprocess.run(["/usr/bin/python3", "-c", "import mido"], capture_output=True).returncode == 0:
        script = os.path.join(HERE, "peers", "mido_parse.py")
        found.append(tool("mido", lambda pat, files, s=script: ["/usr/bin/python3", s] + files,
                          peer=True))
    else:
        missing.append("mido (apt-get install python3-mido)")
    modules = os.path.join(build, "node", "node_modules")
    if shutil.which("node") and os.path.isdir(os.path.join(modules, "midi-file")):
        script = os.path.join(HERE, "peers", "midifile_parse.js")
        env = dict(os.environ, NODE_PATH=modules)
        found.append(tool("midi-file", lambda pat, files, s=script: ["node", s] + files, env=env,
                          peer=True))
    else:
        missing.append("midi-file (node, npm install midi-file)")
    # portsmf (Audacity's MIDI library): its load into an Alg_seq.
    portsmf = os.path.join(build, "portsmf_load")
    if os.path.exists(portsmf):
        found.append(tool("portsmf", lambda pat, files, b=portsmf: [b] + files, peer=True))
    else:
        missing.append("portsmf (apt-get install libportsmf-dev, then bench/run again)")
    return found, missing


def runonce(measure, argv, env, cwd=None):
    """Wall seconds and peak RSS in KiB of the process and its children,
    taken by the static launcher so that no parent's size is inherited."""
    out = subprocess.run([measure] + argv, stdin=subprocess.DEVNULL, capture_output=True,
                         env=env, check=True, text=True, cwd=cwd).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), float(out[4])


def jobsenv(jobs):
    """The environment with NOXTUNE_JOBS set to jobs, or removed for None."""
    env = dict(os.environ)
    env.pop("NOXTUNE_JOBS", None)
    if jobs is not None:
        env["NOXTUNE_JOBS"] = jobs
    return env


def median_run(measure, argv, env, runs, cwd=None):
    walls, cpus, peak = [], [], 0
    for _ in range(runs):
        wall, maxrss, code, cpu = runonce(measure, argv, env, cwd)
        walls.append(wall)
        cpus.append(cpu)
        peak = max(peak, maxrss)
    return statistics.median(walls), statistics.median(cpus), peak, code


def collections(args, measure, readall, check):
    """Collections given as shell-expanded names and as one pattern, for each
    NOXTUNE_JOBS setting, against reading the bytes once with read(2)."""
    base = os.path.join(args.build, "data", "collections")
    if not os.path.isdir(base):
        print("\nno collections in %s (makecorpus --collections): skipped" % base)
        return
    # 100,000 names do not fit the usual 2 MB for arguments; the kernel allows
    # a quarter of the stack limit, up to 6 MB.
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    want = 64 << 20
    if hard == resource.RLIM_INFINITY or hard >= want:
        resource.setrlimit(resource.RLIMIT_STACK, (want, hard))
    settings = ["1", "2", "4", "8", None]
    print()
    print("== collections: %d runs each, median; NOXTUNE_JOBS unset = %d CPUs" % (
        args.collection_runs, len(os.sched_getaffinity(0))))
    print("%-8s %-8s %-6s %10s %9s %9s %9s %9s" % ("files", "given as", "jobs", "median s",
                                                  "MB/s", "x readall", "cpu s", "RSS MB"))
    table = {}
    for size in (2000, 20000, 100000):
        folder = os.path.join(base, "n%d" % size)
        if not os.path.isdir(folder):
            continue
        names = sorted(n for n in os.listdir(folder) if n.endswith(".mid"))
        total = sum(os.path.getsize(os.path.join(folder, n)) for n in names)
        for n in names:  # warm the page cache
            with open(os.path.join(folder, n), "rb") as fh:
                fh.read()
        ra = median_run(measure, [readall] + names, None, args.collection_runs, folder)
        print("%-8d %-8s %-6s %10.3f %9.0f %9.2f %9.3f %9.1f" % (
            size, "names", "readall", ra[0], total / 1e6 / ra[0], 1.0, ra[1], ra[2] / 1024))
        table[(size, "readall")] = ra
        binaries = [("noxtune", args.noxtune)]
        if args.before and size <= 20000:
            binaries.append(("before", os.path.abspath(args.before)))
        for label, binary in binaries:
            for form in ("pattern", "names"):
                argv = [binary] + (["*.mid"] if form == "pattern" else names)
                for jobs in (settings if label == "noxtune" else ["1"]):
                    runs = args.collection_runs if label == "noxtune" else 1
                    r = median_run(measure, argv, jobsenv(jobs), runs, folder)
                    if r[3] != 0:
                        print("note: %s exited with %d" % (binary, r[3]))
                    table[(size, label, form, jobs)] = r
                    print("%-8d %-8s %-6s %10.3f %9.0f %9.2f %9.3f %9.1f%s" % (
                        size, form, jobs or "unset", r[0], total / 1e6 / r[0], r[0] / ra[0], r[1],
                        r[2] / 1024, "" if label == "noxtune" else "  (before)"))
    if (20000, "noxtune", "names", "1") in table:
        for jobs in ("1", None):
            names, pattern = table[(20000, "noxtune", "names", jobs)][0], table[(20000, "noxtune", "pattern", jobs)][0]
            check("20,000 names within 1.5x of one pattern, jobs %s (%.2fx)" % (
                jobs or "unset", names / pattern), names <= 1.5 * pattern)
    if len(os.sched_getaffinity(0)) >= 4:
        for size in (2000, 20000, 100000):
            if (size, "noxtune", "pattern", None) in table:
                one, dflt = table[(size, "noxtune", "pattern", "1")][0], table[(size, "noxtune", "pattern", None)][0]
                check("%d files: the default >= 2x faster than NOXTUNE_JOBS=1 (%.2fx)" % (
                    size, one / dflt), one >= 2 * dflt)


def dumping(args, measure, check):
    """mididump on a 20 MB file of four tracks against a 20 MB single track."""
    dump = os.path.join(args.build, "tonkit", "examples", "mididump")
    synthetic = os.path.join(args.build, "data", "synthetic")
    if not os.access(dump, os.X_OK):
        print("\nno mididump in %s: skipped" % dump)
        return
    print()
    print("== mididump, 20 MB: %d runs each, median" % args.collection_runs)
    print("%-14s %10s %9s %9s" % ("file", "median s", "MB/s", "RSS MB"))
    times = {}
    for name in ("notes20m", "tracks4_20m"):
        path = os.path.join(synthetic, name + ".mid")
        r = median_run(measure, [dump, path], None, args.collection_runs)
        times[name] = r[0]
        print("%-14s %10.3f %9.1f %9.1f" % (name, r[0], os.path.getsize(path) / 1e6 / r[0],
                                            r[2] / 1024))
    check("mididump: four tracks within 2x of one (%.2fx)" % (times["tracks4_20m"] / times["notes20m"]),
          times["tracks4_20m"] <= 2 * times["notes20m"])


def million(args, measure):
    """The enumeration of one folder of 1,000,000 names (made once, empty
    files): the enumeration alone, and noxtune over it."""
    folder = os.path.join(args.build, "data", "million")
    if not os.path.isdir(folder):
        os.makedirs(folder + ".part", exist_ok=True)
        for i in range(1000000):
            os.close(os.open(os.path.join(folder + ".part", "f%07d.mid" % i),
                             os.O_CREAT | os.O_WRONLY, 0o644))
        os.rename(folder + ".part", folder)
    enum = os.path.join(args.build, "enumerate")
    print()
    print("== 1,000,000 names in one folder")
    out = subprocess.run([enum, os.path.join(folder, "*.mid")], capture_output=True, text=True,
                         check=True).stdout.split()
    print("enumeration: %s matches, first after %s s, all after %s s, peak RSS %.1f MB" % (
        out[0], out[1], out[2], int(out[3]) / 1024))
    for jobs in ("1", None):
        r = median_run(measure, [args.noxtune, os.path.join(folder, "*.mid")], jobsenv(jobs), 1)
        print("noxtune, NOXTUNE_JOBS %s: %.2f s, peak RSS %.1f MB" % (jobs or "unset", r[0], r[2] / 1024))


def callgrind(argv, env, children=False):
    """Instructions executed (summed over every process when children)."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log.%p")
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
               "--log-file=" + log]
        if children:
            cmd.append("--trace-children=yes")
        subprocess.run(cmd + argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env)
        total = 0
        for name in os.listdir(tmp):
            with open(os.path.join(tmp, name)) as f:
                m = re.search(r"Collected : (\d+)", f.read())
                if m:
                    total += int(m.group(1))
        return total


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", required=True, help="bench build folder")
    p.add_argument("--noxtune", required=True, help="noxtune binary")
    p.add_argument("--runs", type=int, default=7, help="rounds per workload")
    p.add_argument("--slow", type=float, default=5.0,
                   help="a tool whose first run takes longer gets no more runs")
    p.add_argument("--only", help="comma-separated workloads")
    p.add_argument("--no-peers", action="store_true")
    p.add_argument("--no-callgrind", action="store_true")
    p.add_argument("--peer-callgrind", action="store_true",
                   help="also count the instructions of midicsv (slow: one valgrind per file)")
    p.add_argument("--collection-runs", type=int, default=3,
                   help="runs per collection figure and per mididump figure")
    p.add_argument("--no-collections", action="store_true",
                   help="leave out the collections and the mididump figures")
    p.add_argument("--before", help="an earlier noxtune to time on the collections too (one run, "
                                    "JOBS=1, up to 20,000 files: its names cost the square)")
    p.add_argument("--million", action="store_true",
                   help="also time a folder of 1,000,000 names (made once: about 30 s)")
    args = p.parse_args()

    data = os.path.join(args.build, "data")
    measure = os.path.join(args.build, "measure")
    found, missing = tools(args)
    if args.no_peers:
        found = [t for t in found if not t.peer]
    peers = [t.name for t in found if t.peer]
    loads = workloads(data)
    if args.only:
        keep = args.only.split(",")
        loads = [w for w in loads if w[0] in keep]

    print("machine: %d cores, load average %.1f %.1f %.1f" % ((os.cpu_count(),) + os.getloadavg()))
    print("noxtune: %s" % args.noxtune)
    print("peers: %s" % (", ".join(peers) or "none"))
    for m in missing:
        print("absent, skipped: %s" % m)
    # Warm the page cache so that every tool reads from memory.
    for _, _, files in loads:
        for f in files:
            with open(f, "rb") as fh:
                while fh.read(1 << 20):
                    pass

    results = {}
    for name, pattern, files in loads:
        size = sum(os.path.getsize(f) for f in files)
        times = {t.name: [] for t in found}
        cpus = {t.name: [] for t in found}
        rss = {t.name: 0 for t in found}
        codes = {}
        for r in range(args.runs):
            order = found[r % len(found):] + found[:r % len(found)]
            for t in order:
                if times[t.name] and (r > 0 and max(times[t.name]) > args.slow):
                    continue
                wall, maxrss, code, cpu = runonce(measure, t.command(pattern, files), t.env)
                times[t.name].append(wall)
                cpus[t.name].append(cpu)
                rss[t.name] = max(rss[t.name], maxrss)
                codes[t.name] = code
        nox = statistics.median(times["noxtune"])
        print()
        print("== %s: %d file%s, %.1f MB" % (name, len(files), "" if len(files) == 1 else "s",
                                              size / 1e6))
        print("%-10s %4s %10s %9s %9s %12s %9s %9s" % ("tool", "runs", "median s", "MB/s", "RSS MB",
                                                      "time/noxtune", "best s", "cpu s"))
        row = {}
        for t in found:
            med = statistics.median(times[t.name])
            row[t.name] = (med, rss[t.name], min(times[t.name]), statistics.median(cpus[t.name]))
            print("%-10s %4d %10.4f %9.1f %9.1f %12.2f %9.4f %9.4f" % (
                t.name, len(times[t.name]), med, size / 1e6 / med, rss[t.name] / 1024, med / nox,
                min(times[t.name]), statistics.median(cpus[t.name])))
        if codes.get("noxtune", 0) != 0:
            print("note: noxtune exited with %d" % codes["noxtune"])
        results[name] = {"size": size, "row": row, "files": files, "pattern": pattern}

    irs = {}
    if not args.no_callgrind and shutil.which("valgrind"):
        print()
        print("== instructions per input byte (valgrind --tool=callgrind)")
        print("%-10s %-10s %14s %9s" % ("workload", "tool", "instructions", "per byte"))
        counted = [t for t in found if t.name in ("noxtune", "libscan", "readall")]
        if args.peer_callgrind:
            counted += [t for t in found if t.name == "midicsv"]
        for name, res in results.items():
            for t in counted:
                if t.name == "midicsv" and name == "corpus":
                    continue  # two thousand valgrind start-ups; the single files tell enough
                ir = callgrind(t.command(res["pattern"], res["files"]), t.env,
                               children=(t.name == "midicsv"))
                irs[(name, t.name)] = ir
                print("%-10s %-10s %14d %9.1f" % (name, t.name, ir, ir / res["size"]))

    # Collections and mididump: tables now, their targets with the others.
    later = []

    def defer(text, ok):
        later.append((text, ok))

    def wanted(name):
        return not args.only or name in args.only.split(",")

    if not args.no_collections and wanted("collections"):
        collections(args, measure, os.path.join(args.build, "readall"), defer)
    if not args.no_collections and wanted("mididump"):
        dumping(args, measure, defer)
    if args.million:
        million(args, measure)

    print()
    print("== targets")

    def check(text, ok):
        print("%-68s %s" % (text, "met" if ok else "NOT MET"))

    if "corpus" in results:
        row = results["corpus"]["row"]
        nox = row["noxtune"][0]
        check("corpus: noxtune within 2x of readall (%.2fx; best runs %.2fx)" % (
            nox / row["readall"][0], row["noxtune"][2] / row["readall"][2]),
              nox <= 2 * row["readall"][0])
        if peers:
            best = min(peers, key=lambda n: row[n][0])
            check("corpus: >= 10x faster than the fastest peer, %s (%.1fx)" % (best, row[best][0] / nox),
                  row[best][0] >= 10 * nox)
    if "notes20m" in results:
        res = results["notes20m"]
        med, maxrss = res["row"]["noxtune"][:2]
        check("notes20m: >= 250 MB/s (%.0f MB/s; best run %.0f MB/s)" % (
            res["size"] / 1e6 / med, res["size"] / 1e6 / res["row"]["noxtune"][2]),
              res["size"] / 1e6 / med >= 250)
        check("notes20m: peak RSS < 4 MB (%.2f MB)" % (maxrss / 1024), maxrss < 4 * 1024)
    if "notes20m" in results and "notes2m" in results:
        big, small = results["notes20m"], results["notes2m"]
        scale = big["size"] / small["size"]
        ratio = big["row"]["noxtune"][0] / small["row"]["noxtune"][0]
        check("linear: wall time 20 MB / 2 MB = %.2f (size ratio %.2f, 10%%)" % (ratio, scale),
              abs(ratio / scale - 1) <= 0.10)
        if ("notes20m", "noxtune") in irs:
            ratio = irs[("notes20m", "noxtune")] / irs[("notes2m", "noxtune")]
            check("linear: instructions 20 MB / 2 MB = %.2f (size ratio %.2f, 10%%)" % (ratio, scale),
                  abs(ratio / scale - 1) <= 0.10)
    if ("corpus", "noxtune") in irs:
        per = irs[("corpus", "noxtune")] / results["corpus"]["size"]
        check("corpus: <= 20 instructions per byte (%.1f)" % per, per <= 20)

    for text, ok in later:
        check(text, ok)
    return 0


if __name__ == "__main__":
    sys.exit(main())
