#!/usr/bin/env python3
"""The compass's shown angles against SciPy's rotations.

Builds each motion record (gravity, the earth's field, the attitude matrix) from a known
attitude with scipy.spatial.transform.Rotation, has the compass show them (its heading on
the compass page, face up, upright and face down; its deviation on the level page, flat
and on an edge), and compares what it shows with the angles SciPy gives for the same
rotations, within 0.5 degrees. The coordinate texts are compared with the degrees,
minutes and seconds that Python's fractions give.

    scipy_check.py --compass PATH --root DEVICE_ROOT

Frames: the reference frame has x north, y west and z up; the device x right, y toward
the top edge and z out of the screen. A record's matrix takes reference vectors into the
device frame.
"""
import argparse
import json
import math
import os
import plistlib
import re
import subprocess
import sys
from fractions import Fraction

import numpy as np
from scipy.spatial.transform import Rotation

FIELD = np.array([20.0, 0.0, -40.0])  # µT: north and down
# The device face up, top edge north: its axes in the reference frame as columns.
BASE = Rotation.from_matrix([[0, 1, 0], [-1, 0, 0], [0, 0, 1]])
TOLERANCE = 0.5
SECONDS_PER_CASE = 2


def attitude(heading, pitch=0.0, spin=0.0):
    """Device to reference: turned to the heading (clockwise from north), pitched, spun."""
    return Rotation.from_euler("z", -heading, degrees=True) * BASE * Rotation.from_euler("XZ", [pitch, spin], degrees=True)


def record(rotation):
    to_device = rotation.inv()
    return {
        "gravity": to_device.apply([0, 0, -1]).tolist(),
        "field": to_device.apply(FIELD).tolist(),
        "accuracy": 2,
        "matrix": to_device.as_matrix().flatten().tolist(),
        "seconds": SECONDS_PER_CASE,
    }


def azimuth(vector):
    """Degrees clockwise from north of a reference-frame vector's horizontal part."""
    return math.degrees(math.atan2(-vector[1], vector[0])) % 360


def expected_heading(rotation):
    """SciPy's heading of the phone: its top edge, or its back when it stands upright."""
    up = rotation.inv().apply([0, 0, 1])  # "up" as the device sees it
    pointing = [0, 0, -1] if abs(up[1]) > max(abs(up[0]), abs(up[2])) else [0, 1, 0]
    return azimuth(rotation.apply(pointing))


def angle_difference(a, b):
    return abs((a - b + 180) % 360 - 180)


def dms(text):
    value = Fraction(text)
    seconds = round(abs(value) * 3600)
    return seconds // 3600, seconds // 60 % 60, seconds % 60, value < 0 and seconds > 0


def coordinate_text(latitude, longitude):
    parts = []
    for text, letters in ((latitude, "NS"), (longitude, "EW")):
        d, m, s, negative = dms(text)
        parts.append(f"{d}°{m}′{s}″ {letters[1] if negative else letters[0]}")
    return "  ".join(parts)


def write_plist(root, domain, values):
    folder = os.path.join(root, "var/mobile/Library/Preferences")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, domain + ".plist")
    current = {}
    if os.path.exists(path):
        with open(path, "rb") as f:
            current = plistlib.load(f)
    current.update(values)
    temporary = path + ".check"
    with open(temporary, "wb") as f:
        plistlib.dump(current, f, fmt=plistlib.FMT_BINARY)
    os.replace(temporary, path)


def run(compass, root, name, rotations, locations=()):
    timeline = os.path.join(root, name + "-motion.json")
    with open(timeline, "w") as f:
        json.dump({"steps": [record(r) for r in rotations]}, f)
    write_plist(root, "com.orvek.coremotion", {"Timeline": timeline})
    if locations:
        places = os.path.join(root, name + "-location.json")
        steps = [{"at": i * SECONDS_PER_CASE, "latitude": float(lat), "longitude": float(lon)} for i, (lat, lon) in enumerate(locations)]
        with open(places, "w") as f:
            json.dump({"steps": steps}, f)
        write_plist(root, "com.orvek.locationd", {"Timeline": places, "ApplicationAuthorizations": {"com.orvek.compass": 4}})
    # Each step ends in the middle of its case, when the shown angle has settled.
    script = os.path.join(root, name + ".txt")
    with open(script, "w") as f:
        f.write("wait 1\n" + "wait 2\n" * (len(rotations) - 1))
    out = subprocess.run([compass, root, "--print-angles", "--script", script], capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        sys.exit(f"{name}: the compass ended with {out.returncode}:\n{out.stdout}\n{out.stderr}")
    # The last line of each step: what it showed at the step's end.
    shown, last = [], None
    for line in out.stdout.splitlines():
        if line.startswith("step "):
            shown.append(last)
        elif line.startswith(("compass:", "level:")):
            last = line
    return shown


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compass", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    failures = []

    headings = [("face up", attitude(h)) for h in (12.3, 100.7, 222.2, 305.5)]
    headings += [("upright", attitude(h, pitch=90)) for h in (45.6, 181.2, 290.3)]
    headings += [("face down", attitude(h, pitch=180)) for h in (33.3, 250.1)]
    headings += [("tilted", attitude(77.7, pitch=25, spin=0))]
    locations = [("12.3456789", "-98.7654321"), ("-0.00014", "0.0001"), ("45.9999999", "179.9999"), ("-33.8688", "151.2093"),
                 ("10.99999", "-10.99999"), ("0.5", "-0.25"), ("89.123456", "-0.000277"), ("1.0001", "2.0002"),
                 ("-45.5", "45.5"), ("60.0", "-120.0")]
    write_plist(args.root, "com.orvek.compass", {"kCompassPage": 0})
    shown = run(args.compass, args.root, "headings", [r for _, r in headings], locations)
    for i, (pose, rotation) in enumerate(headings):
        line = shown[i] if i < len(shown) else None
        match = re.search(r"\(dial ([0-9.]+)\)", line or "")
        if not match:
            failures.append(f"{pose}: no heading shown ({line})")
            continue
        expected = expected_heading(rotation)
        if angle_difference(float(match.group(1)), expected) > TOLERANCE:
            failures.append(f"{pose}: shows {match.group(1)}°, SciPy says {expected:.2f}°")
        else:
            print(f"{pose}: shows {match.group(1)}°, SciPy says {expected:.2f}°")
        want = coordinate_text(*locations[i])
        if want not in line:
            failures.append(f"coordinates {locations[i]}: want {want!r} in {line!r}")

    tilts = [("flat", attitude(30, pitch=p), p) for p in (0.3, 2.4, 7.7, -3.3)]
    tilts += [("on an edge", attitude(30, pitch=90, spin=s), s) for s in (5.2, -12.6, 0.8, 15.5)]
    write_plist(args.root, "com.orvek.compass", {"kCompassPage": 1})
    shown = run(args.compass, args.root, "tilts", [r for _, r, _ in tilts])
    for i, (pose, rotation, _) in enumerate(tilts):
        line = shown[i] if i < len(shown) else None
        match = re.search(r"deviation (-?[0-9.]+)", line or "")
        if not match:
            failures.append(f"{pose}: no deviation shown ({line})")
            continue
        up = rotation.inv().apply([0, 0, 1])
        if pose == "flat":
            # Lying flat: how far the screen's normal is from up (the level reads it below
            # level, whichever way the phone leans).
            expected = -math.degrees(math.acos(max(-1.0, min(1.0, up[2]))))
        else:
            # On an edge: the spin in the screen's plane that SciPy finds relative to upright.
            upright = attitude(30, pitch=90)
            expected = -math.degrees((upright.inv() * rotation).as_rotvec()[2])
        if abs(float(match.group(1)) - expected) > TOLERANCE:
            failures.append(f"{pose}: shows {match.group(1)}°, SciPy says {expected:.2f}°")
        else:
            print(f"{pose}: shows {match.group(1)}°, SciPy says {expected:.2f}°")

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("every shown angle is within 0.5° of SciPy's, and every coordinate text matches")


if __name__ == "__main__":
    main()
