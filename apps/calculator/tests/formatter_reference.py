#!/usr/bin/env python3
"""What the calculator's formatter must show, worked out independently: Python's decimal
rounds each number (half to even) to the digits its budget leaves, in plain or scientific
notation, and Babel gives each locale's decimal and grouping symbols.

Prints one line per case: LOCALE|BUDGET|NUMBER|TEXT."""
from decimal import Decimal, ROUND_HALF_EVEN, localcontext

from babel.numbers import get_decimal_symbol, get_group_symbol

MINUS = "\u2212"
NUMBERS = [
    "0.5", "123456789", "1234567890", "0.000000012", "0.0000000012", "1.5e100",
    "0.66666666666666666666666666666666666667", "98765.4321", "-1234.5678", "999999999.6",
    "0.1", "0.00001", "3.1415926535897932384626433832795028842", "6.02214076e23",
    "-9.87654321e-7", "12.5", "1e-40", "-42", "7777777777777777.5",
]
BUDGETS = [9, 16, 38]
LOCALES = ["en_US", "de_DE", "fr_FR"]


def group(digits, symbol):
    out = []
    while len(digits) > 3:
        out.insert(0, digits[-3:])
        digits = digits[:-3]
    out.insert(0, digits)
    return symbol.join(out)


def strip(text):
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def show(number, budget, locale):
    with localcontext() as ctx:
        ctx.prec = 200
        value = Decimal(number)
        negative = value < 0
        value = abs(value)
        m = value.adjusted() if value != 0 else 0
        decimal, grouping = get_decimal_symbol(locale), get_group_symbol(locale)
        if budget < m + 1 or m - 1 < -budget:
            places = budget - 2 - len(str(abs(m)))
            mantissa = value.scaleb(-m).quantize(Decimal(1).scaleb(-max(places, 0)), rounding=ROUND_HALF_EVEN)
            if mantissa >= 10:
                m += 1
                mantissa = (mantissa / 10).quantize(Decimal(1).scaleb(-max(places, 0)), rounding=ROUND_HALF_EVEN)
            text = strip(format(mantissa, "f")).replace(".", decimal)
            text += "e" + (MINUS if m < 0 else "") + str(abs(m))
        else:
            places = budget - max(m + 1, 1)
            rounded = value.quantize(Decimal(1).scaleb(-max(places, 0)), rounding=ROUND_HALF_EVEN)
            text = strip(format(rounded, "f"))
            whole, _, fraction = text.partition(".")
            text = group(whole, grouping) + (decimal + fraction if fraction else "")
        if negative and text.strip("0" + decimal + grouping) != "":
            text = MINUS + text
        return text


for locale in LOCALES:
    for budget in BUDGETS:
        for number in NUMBERS:
            print(f"{locale}|{budget}|{number}|{show(number, budget, locale)}")
