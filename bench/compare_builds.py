#!/usr/bin/env python3
"""Runs two builds' talvo_bench alternately on one core and prints the median of each
scenario's counters side by side, so both see the same load on a shared machine.

    bench/compare_builds.py BASELINE_BENCH NEW_BENCH [--runs N] [--core C] [--min-time S]
"""
import argparse
import json
import statistics
import subprocess


def run(binary, core, min_time):
    out = subprocess.run(["taskset", "-c", str(core), binary, "--benchmark_format=json",
                          "--benchmark_min_time=%g" % min_time],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: {k: b[k] for k in ("rtf", "ns/voice") if k in b} for b in json.loads(out)["benchmarks"]}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("baseline")
    p.add_argument("new")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--core", type=int, default=3)
    p.add_argument("--min-time", type=float, default=0.5)
    p.add_argument("--dump", help="also write every run's figures to this JSON file")
    a = p.parse_args()
    samples = {"baseline": [], "new": []}
    for _ in range(a.runs):
        for which, binary in (("baseline", a.baseline), ("new", a.new)):
            samples[which].append(run(binary, a.core, a.min_time))

    if a.dump:
        with open(a.dump, "w") as f:
            json.dump(samples, f)

    def median(which, name, counter):
        values = [s[name][counter] for s in samples[which] if counter in s.get(name, {})]
        return (statistics.median(values), min(values), max(values)) if values else None

    print("| scenario | rtf before | rtf after | ns/voice before | ns/voice after | speed-up |")
    print("|---|---|---|---|---|---|")
    for name in samples["new"][0]:
        b, n = median("baseline", name, "rtf"), median("new", name, "rtf")
        bv, nv = median("baseline", name, "ns/voice"), median("new", name, "ns/voice")
        fmt = lambda m: "%.1f (%.1f-%.1f)" % m if m else "-"
        fmtv = lambda m: "%.1f" % m[0] if m else "-"
        print("| %s | %s | %s | %s | %s | %.2fx |" % (name.replace("run/", ""), fmt(b), fmt(n), fmtv(bv), fmtv(nv),
                                                   n[0] / b[0]))


if __name__ == "__main__":
    main()
