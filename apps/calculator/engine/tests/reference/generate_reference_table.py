#!/usr/bin/env python3
"""Writes ReferenceTable.inc: key sequences of the calculator with the values they must show.

    python3 generate_reference_table.py > ../ReferenceTable.inc

Scientific sequences are checked against mpmath at 50 digits (the test compares 15
significant digits). Chains of + - * / are computed exactly with fractions: the model rounds
every step to 17 significant digits, which the script does too, and it keeps only chains whose
stepwise answer is the exact answer rounded once, so the test can compare texts exactly.
"""
from decimal import Decimal, Context, ROUND_HALF_EVEN
from fractions import Fraction

import mpmath

mpmath.mp.dps = 50
m = mpmath.mpf

# (keys as the test types them, the value in mpmath). "rad" first switches to radians.
SCIENTIFIC = [
    ("2 sqrt", lambda: mpmath.sqrt(2)),
    ("10 cuberoot", lambda: mpmath.cbrt(10)),
    ("8 +- cuberoot", lambda: -m(2)),
    ("2 x(-y) 5 =", lambda: m(2) ** (m(1) / 5)),
    ("7 +- x(-y) 3 =", lambda: -mpmath.cbrt(7)),
    ("0.5 x2", lambda: m("0.25")),
    ("1.5 x3", lambda: m("1.5") ** 3),
    ("2 ^ 0.5 =", lambda: mpmath.sqrt(2)),
    ("3 ^ 2.5 =", lambda: m(3) ** m("2.5")),
    ("2 +- ^ 3 =", lambda: m(-8)),
    ("2 yx 10 =", lambda: m(100)),
    ("1.5 EE 3 =", lambda: m(1500)),
    ("2 ex", lambda: mpmath.exp(2)),
    ("0.5 10x", lambda: mpmath.power(10, m("0.5"))),
    ("3.3 2x", lambda: mpmath.power(2, m("3.3"))),
    ("2 ln", lambda: mpmath.log(2)),
    ("2 log", lambda: mpmath.log10(2)),
    ("3 log2", lambda: mpmath.log(3, 2)),
    ("5 logy 3 =", lambda: mpmath.log(5) / mpmath.log(3)),
    ("10 factorial", lambda: mpmath.factorial(10)),
    ("20 factorial", lambda: mpmath.factorial(20)),
    ("3.5 factorial", lambda: mpmath.gamma(m("4.5"))),
    ("30 sin", lambda: m("0.5")),
    ("37 sin", lambda: mpmath.sin(mpmath.radians(37))),
    ("45 cos", lambda: mpmath.cos(mpmath.pi / 4)),
    ("60 tan", lambda: mpmath.tan(mpmath.pi / 3)),
    ("0.3 asin", lambda: mpmath.degrees(mpmath.asin(m("0.3")))),
    ("0.7 acos", lambda: mpmath.degrees(mpmath.acos(m("0.7")))),
    ("2 atan", lambda: mpmath.degrees(mpmath.atan(2))),
    ("rad 1 sin", lambda: mpmath.sin(1)),
    ("rad 0.5 cos", lambda: mpmath.cos(m("0.5"))),
    ("rad 1 tan", lambda: mpmath.tan(1)),
    ("rad 0.5 asin", lambda: mpmath.asin(m("0.5"))),
    ("rad 0.5 acos", lambda: mpmath.acos(m("0.5"))),
    ("rad 3 atan", lambda: mpmath.atan(3)),
    ("1 sinh", lambda: mpmath.sinh(1)),
    ("1 cosh", lambda: mpmath.cosh(1)),
    ("0.5 tanh", lambda: mpmath.tanh(m("0.5"))),
    ("2 asinh", lambda: mpmath.asinh(2)),
    ("2 acosh", lambda: mpmath.acosh(2)),
    ("0.5 atanh", lambda: mpmath.atanh(m("0.5"))),
    ("rad 1 sinh", lambda: mpmath.sinh(1)),
    ("rad 0.5 atanh", lambda: mpmath.atanh(m("0.5"))),
    ("( 1 + 2 sqrt ) * 3 =", lambda: (1 + mpmath.sqrt(2)) * 3),
    ("1 + 2 ^ 0.5 * 3 =", lambda: 1 + mpmath.sqrt(2) * 3),
    ("2 * ( 3 + 4 ln ) =", lambda: 2 * (3 + mpmath.log(4))),
    ("pi sin", lambda: mpmath.sin(mpmath.radians(m("3.1415926535897932")))),
    ("rad pi cos", lambda: mpmath.cos(m("3.1415926535897932"))),
    ("e ln", lambda: mpmath.log(m("2.7182818284590452"))),
    ("2 x(-1)", lambda: m("0.5")),
    ("3 x(-1)", lambda: m(1) / 3),
    ("7 x2 sqrt", lambda: m(7)),
    ("2 + 3 =", lambda: m(5)),
]

CHAINS = [
    "2 + 3 * 4 =",
    "1 / 3 =",
    "2 / 3 =",
    "1 + 2 / 3 =",
    "7 / 8 - 1 / 3 * 6 =",
    "10 / 4 * 3 - 0.125 =",
    "0.1 + 0.2 =",
    "1 - 0.9 =",
    "123456789 * 987654321 =",
    "99999999 * 99999999 =",
    "5 - 8 * 0.25 / 2 =",
    "1 / 7 * 7 =",
    "22 / 7 =",
    "0.000001 / 3 =",
    "8 - 3 - 2 =",
    "100 / 8 / 5 =",
    "3 * ( 4 - 10 ) / 9 =",
    "( 1 + 2 ) * ( 3 + 4 ) =",
    "1 / 9 + 1 / 9 =",
    "2.5 * 2.5 * 2.5 =",
]

DIGITS = 17
CONTEXT = Context(prec=DIGITS, rounding=ROUND_HALF_EVEN)


def round17(value: Fraction) -> Fraction:
    if value == 0:
        return Fraction(0)
    d = CONTEXT.divide(Decimal(value.numerator), Decimal(value.denominator))
    return Fraction(d)


def text17(value: Fraction) -> str:
    """The evaluator's answer: %.17g without trailing zeros."""
    if value == 0:
        return "0"
    d = CONTEXT.divide(Decimal(value.numerator), Decimal(value.denominator))
    sign, digits, exponent = d.as_tuple()
    digits = "".join(map(str, digits)).rstrip("0") or "0"
    # value = 0.<digits> x 10^point
    point = len(d.as_tuple().digits) + exponent
    scientific = point - 1
    out = "-" if sign else ""
    if scientific < -4 or scientific >= DIGITS:
        out += digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        out += "e%s%02d" % ("-" if scientific < 0 else "+", abs(scientific))
    elif point <= 0:
        out += "0." + "0" * (-point) + digits
    elif point >= len(digits):
        out += digits + "0" * (point - len(digits))
    else:
        out += digits[:point] + "." + digits[point:]
    return out


PRECEDENCE = {"+": 1, "-": 1, "*": 2, "/": 2}


def apply(op, a, b):
    return {"+": a + b, "-": a - b, "*": a * b, "/": a / b}[op]


def evaluate(tokens, rounding):
    """Precedence with brackets, equal precedence left to right, each step rounded or not."""
    values, ops = [], []

    def reduce_top():
        op = ops.pop()
        b, a = values.pop(), values.pop()
        values.append(rounding(apply(op, a, b)))

    for t in tokens:
        if t == "(":
            ops.append(t)
        elif t == ")":
            while ops[-1] != "(":
                reduce_top()
            ops.pop()
        elif t in PRECEDENCE:
            while ops and ops[-1] != "(" and PRECEDENCE[ops[-1]] >= PRECEDENCE[t]:
                reduce_top()
            ops.append(t)
        elif t == "=":
            while ops:
                reduce_top()
        else:
            values.append(Fraction(t))
    return values[-1]


def main():
    print("// Generated by tests/reference/generate_reference_table.py; do not edit.")
    print("// {keys, value at 50 digits}: scientific keys against mpmath.")
    print("inline constexpr ReferenceCase kScientificCases[] = {")
    for keys, value in SCIENTIFIC:
        print('    {"%s", "%s"},' % (keys, mpmath.nstr(value(), 30, strip_zeros=False)))
    print("};")
    print("// {keys, exact display}: + - * / chains computed with fractions.")
    print("inline constexpr ReferenceCase kChainCases[] = {")
    for keys in CHAINS:
        tokens = keys.split()
        exact = evaluate(tokens, lambda v: v)
        stepwise = evaluate(tokens, round17)
        assert text17(exact) == text17(stepwise), keys
        print('    {"%s", "%s"},' % (keys, text17(exact)))
    print("};")


if __name__ == "__main__":
    main()
