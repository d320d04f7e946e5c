#!/usr/bin/env python3
"""Runs every test program of a build whole, as one process, the way a user
runs build/tests/test_x: ctest runs each test in a process of its own, which
hides a test that holds only after, or only without, another one.

    tools/whole.py [BUILD_DIR] [--seeds S,S,...] [--jobs N]

Each program runs in the folder and with the environment ctest gives its
tests, once in its own order and once shuffled for each seed (default
11,23,37). The last line says how many runs passed and failed; the exit status
is 1 when one failed, when a test's program cannot be found, or when there is
no test program at all. Output of a failed run is printed whole.
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import time


def programs(build):
    """{program: (working folder, environment)} of the GoogleTest programs, and
    the names of the tests whose program ctest cannot find."""
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           check=True, capture_output=True, text=True).stdout
    found, missing = {}, []
    for test in json.loads(shown)["tests"]:
        command = test.get("command")
        if not command:
            missing.append(test.get("name", "?"))
            continue
        if not any(arg.startswith("--gtest_filter=") for arg in command):
            continue  # not one test of a GoogleTest program
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(item.split("=", 1) for item in props.get("ENVIRONMENT", []))
        found.setdefault(command[0], (props.get("WORKING_DIRECTORY", build), env))
    return found, missing


def run(program, folder, extra_env, seed, timeout):
    args = [program, "--gtest_also_run_disabled_tests", "--gtest_brief=1"]
    if seed is not None:
        args += ["--gtest_shuffle", f"--gtest_random_seed={seed}"]
    env = dict(os.environ, **extra_env)
    started = time.monotonic()
    try:
        done = subprocess.run(args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace",
                              timeout=timeout)
        ok, output = done.returncode == 0, done.stdout + done.stderr
        status = f"exit {done.returncode}"
    except subprocess.TimeoutExpired as e:
        ok, status = False, f"timed out after {timeout} s"
        output = (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) \
            else (e.stdout or "")
    order = "own order" if seed is None else f"seed {seed}"
    return ok, f"{os.path.basename(program)} ({order}): {status}, " \
               f"{time.monotonic() - started:.1f} s", output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seeds", default="11,23,37")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--timeout", type=int, default=900)
    options = parser.parse_args()
    seeds = [None] + [int(s) for s in options.seeds.split(",") if s]
    found, missing = programs(options.build)
    for name in missing:
        print(f"FAILED  {name}: ctest cannot find its program", flush=True)
    if not found:
        print(f"whole: no test program found in {options.build}", flush=True)
    runs = [(p, folder, env, seed) for p, (folder, env) in sorted(found.items())
            for seed in seeds]
    passed, failed = 0, len(missing) + (0 if found or missing else 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        futures = [pool.submit(run, *r, options.timeout) for r in runs]
        for future in concurrent.futures.as_completed(futures):
            ok, line, output = future.result()
            print(("ok      " if ok else "FAILED  ") + line, flush=True)
            if ok:
                passed += 1
            else:
                failed += 1
                print(output, flush=True)
    print(f"whole: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
