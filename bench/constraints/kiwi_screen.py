#!/usr/bin/python3
"""The screen of ConstraintsBench.cpp, solved by kiwisolver, for comparison.

Run with Debian's interpreter (python3-kiwisolver): /usr/bin/python3 kiwi_screen.py
Prints the time per screen and per resize, and the checksum the C++ benchmark prints.
"""
import time

import kiwisolver as kiwi

CONSTRAINTS = 2000
VIEWS_PER_ROW = 4
SUGGESTIONS = [(375, 812), (414, 896), (320, 568), (768, 1024), (390, 844)]


def strength(priority):
    # The C++ solver's weight for a priority on the 1...1000 scale.
    return 1000.0 ** ((priority - 250.0) / 250.0)


def make_screen():
    width, height = kiwi.Variable("width"), kiwi.Variable("height")
    variables, cs = [], []
    previous_row_first = None
    row = 0
    while len(cs) < CONSTRAINTS:
        first = previous = None
        for i in range(VIEWS_PER_ROW):
            v = [kiwi.Variable() for _ in range(4)]
            left, top, w, h = v
            variables.extend(v)
            cs.append(left == 16 if i == 0 else left == previous[0] + previous[2] + 8)
            if i == 0:
                cs.append(top == previous_row_first[1] + previous_row_first[3] + 8
                          if previous_row_first else top == 20)
            else:
                cs.append(top == first[1])
            cs.append(w >= 24)
            cs.append((w == 60 + (i % 3) * 10) | strength(250))
            cs.append((h == 44 + (row % 3) * 4) | strength(500))
            cs.append(h >= 30)
            if i > 0:
                cs.append((w == first[2]) | strength(750 if row % 2 else 600))
            if i == VIEWS_PER_ROW - 1:
                cs.append(left + w == width - 16)
            if i == 0:
                first = v
            previous = v
        previous_row_first = first
        row += 1
    cs = cs[:CONSTRAINTS]
    cs.append((previous_row_first[1] + previous_row_first[3] <= height - 20) | strength(250))
    return width, height, variables, cs


def solve(solver, screen):
    width, height, _, cs = screen
    for c in cs:
        solver.addConstraint(c)
    solver.addEditVariable(width, strength(750))
    solver.addEditVariable(height, strength(750))
    for w, h in SUGGESTIONS:
        solver.suggestValue(width, w)
        solver.suggestValue(height, h)
        solver.updateVariables()


def best_of(runs, fn):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    screen = make_screen()
    solve_time = best_of(20, lambda: solve(kiwi.Solver(), screen))
    checksum = sum(v.value() for v in screen[2])

    solver = kiwi.Solver()
    solve(solver, screen)
    width, height = screen[0], screen[1]
    steps = 200

    def resize():
        for step in range(steps):
            w, h = SUGGESTIONS[step % 5]
            solver.suggestValue(width, w)
            solver.suggestValue(height, h)
            solver.updateVariables()

    resize_time = best_of(5, resize) / steps
    print(f"kiwisolver {kiwi.__version__}: {len(screen[3])} constraints")
    print(f"solve screen  {solve_time * 1e3:9.3f} ms")
    print(f"resize screen {resize_time * 1e6:9.3f} us")
    print(f"checksum      {checksum:.6g}")


if __name__ == "__main__":
    main()
