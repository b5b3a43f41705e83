#!/usr/bin/env python3
"""Fails when one translation unit of the last build took more CPU time to
compile than the budget.

The budget: a clean build of everything (studio, ruvo, tests, benchmarks)
must stay cheap enough that `make test` from a clean clone on 2 cores ends
within 20 minutes as the code grows, so no single file may take more than
12 CPU seconds to compile. A file over that is split, or its heavy includes
are moved behind a smaller header, before it lands.

What is judged, so that a busy, slow or cached build does not fail falsely:
- CPU time, not wall time: every compile runs under tools/ci/compile_timer,
  which appends "<object>\t<user s> <system s>" to <build>/compile_times.log.
  Other work on the machine stretches a compile's wall time, hardly its CPU
  time.
- Only the units the last ninja run that compiled anything built (from
  <build>/.ninja_log), each with its latest CPU time. A compile served from
  the compiler cache costs a few hundredths of a second and so never counts
  against the budget; a unit without a recorded time is not judged.
- The machine's speed: the reference unit (tools/ci/compile_reference.cpp,
  standard library only, never cached) is compiled in every build. On a
  machine that compiles it slower than the machine the budget was set on
  (REFERENCE_CPU_S), every ceiling grows by the same factor; a faster
  machine does not shrink them.

A unity unit (CMake's Unity/unity_N_cxx.cxx, several sources compiled as
one to parse their shared headers once) is allowed the budget for each of
the sources it includes: it is judged as those files are, together.

Only a gross overrun fails the run: a unit past twice its ceiling (a heavy
header that reached it, a template instantiated where it should not be).
A unit past its ceiling by less is printed as a warning. CPU time still
moves with load: caches and memory bandwidth shared with other builds, a
frequency that drops, hyperthreads; a clean clone on a busy machine saw
units 10 to 30 % over ceilings they kept when quiet, and a gate that fails
on that fails at random.

Units known to take longer today are listed in the allow-list file, one a
line as "<unit as the report names it> <CPU seconds>": such a unit fails
only over its own ceiling. Shrink a ceiling, or remove the line, as the
unit is made smaller.

With --warn-only the findings are printed and the exit status is 0.

usage: compile_budget.py [--budget SECONDS] [--allow FILE] [--warn-only] [BUILD_DIR]
The budget can also be given as SORVANI_COMPILE_BUDGET (CPU seconds).
"""

import argparse
import os
import sys

DEFAULT_BUDGET_S = 12.0

# How far past its ceiling a unit must go to fail the run rather than warn.
FAIL_FACTOR = 2.0

# CPU seconds the reference unit took on the machine the budget was set on
# (g++ 12, -O2 -g, in a clean two-core build).
REFERENCE_CPU_S = 2.2
REFERENCE_OBJECT = "compile_reference.cpp.o"


def last_run(log_path):
    """(milliseconds, output) of each step of the ninja log's last run that
    compiled anything. A run's times count from its own start and its
    steps are logged as they end, so a new run begins where the end times
    go back."""
    runs, current, previous_end = [], [], -1
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 4:
                continue
            start, end, output = int(fields[0]), int(fields[1]), fields[3]
            if end < previous_end and current:
                runs.append(current)
                current = []
            current.append((end - start, output))
            previous_end = end
    if current:
        runs.append(current)
    compiled = [run for run in runs if any(output.endswith(".o") for _, output in run)]
    return compiled[-1] if compiled else []


def cpu_times(log_path):
    """{object: CPU seconds} of each object's latest compile in the
    compile timer's log (lines it could not have written are skipped)."""
    times = {}
    if not os.path.exists(log_path):
        return times
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 2:
                continue
            try:
                times[fields[0]] = sum(float(s) for s in fields[1].split())
            except ValueError:
                continue
    return times


def source_of(output):
    """The source file an object names: ".../foo.dir/bar/baz.cpp.o" gives
    "bar/baz.cpp", with its component folder in front."""
    component = ("/" + output).split("/CMakeFiles/")[0][1:].replace("components/", "", 1) or "."
    name = output.split(".dir/", 1)[-1]
    return component + ": " + name[:-2] if name.endswith(".o") else output


def sources_in_unit(build_dir, output):
    """How many sources the unit compiles: the #include lines of a unity
    unit's generated file, else 1."""
    if "/Unity/" not in output:
        return 1
    path = os.path.join(build_dir, output[:-2])
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return max(1, sum(1 for line in f if line.startswith("#include")))
    except OSError:
        return 1


def read_ceilings(path):
    """{unit: seconds} from the allow-list file ('#' starts a comment)."""
    ceilings = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#")[0].strip()
                if line:
                    unit, seconds = line.rsplit(None, 1)
                    ceilings[unit] = float(seconds)
    return ceilings


def machine_factor(times):
    """How much slower than the reference machine this one compiles (at
    least 1), from the reference unit's latest compile."""
    reference = [cpu for output, cpu in times.items() if output.endswith(REFERENCE_OBJECT)]
    if not reference:
        return 1.0
    return max(1.0, reference[-1] / REFERENCE_CPU_S)


def check(build_dir, budget_s, ceilings=None):
    ceilings = ceilings or {}
    times = cpu_times(os.path.join(build_dir, "compile_times.log"))
    factor = machine_factor(times)
    objects = [output for _, output in last_run(os.path.join(build_dir, ".ninja_log"))
               if output.endswith(".o") and not output.endswith(REFERENCE_OBJECT)]
    judged = [(times[output], output) for output in objects if output in times]
    untimed = len(objects) - len(judged)

    def ceiling(output):
        unit = source_of(output)
        if unit in ceilings:
            return ceilings[unit] * factor
        return budget_s * sources_in_unit(build_dir, output) * factor

    over = sorted(((cpu, output) for cpu, output in judged if cpu > ceiling(output)), reverse=True)
    failing = [(cpu, output) for cpu, output in over if cpu > FAIL_FACTOR * ceiling(output)]
    for cpu, output in over:
        gross = cpu > FAIL_FACTOR * ceiling(output)
        print("%s%s: %.1f CPU-s to compile, over its budget of %.1f s"
              % ("" if gross else "warning: ", source_of(output), cpu, ceiling(output)))
    if factor > 1.0:
        print("compile budget: this machine compiles the reference unit %.2f times slower than "
              "the budget's, so every ceiling is that much higher" % factor)
    if untimed:
        print("compile budget: %d of %d units compiled without a recorded CPU time, not judged "
              "(configure the build again to time them)" % (untimed, len(objects)))
    if failing:
        print("compile budget: %d of %d units over twice their ceiling (tools/ci/compile_budget.py "
              "says why)" % (len(failing), len(judged)))
    elif over:
        print("compile budget: %d of %d units a little over their ceiling, warned and not failed "
              "(split them or lighten their includes when they grow)" % (len(over), len(judged)))
    return 1 if failing else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--budget", type=float,
                        default=float(os.environ.get("SORVANI_COMPILE_BUDGET", DEFAULT_BUDGET_S)))
    parser.add_argument("--allow", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "compile_budget.allow"))
    parser.add_argument("--warn-only", action="store_true")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.build_dir, ".ninja_log")):
        print("compile budget: no %s (not a ninja build?)" % os.path.join(args.build_dir, ".ninja_log"))
        return 1
    status = check(args.build_dir, args.budget, read_ceilings(args.allow))
    return 0 if args.warn_only else status


if __name__ == "__main__":
    sys.exit(main())
