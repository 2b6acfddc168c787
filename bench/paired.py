"""The summary every Python benchmark prints: rounds that time ours and the
anchor one after the other (which goes first alternating), reduced to the
median of the rounds' ratios, so that a machine slowing down mid-run slows
both sides of a round alike."""

import statistics
import sys


def ours_first(round_number):
    return round_number % 2 == 0


def line(figure, unit, ours, anchor, goal):
    """Prints every value on stderr and returns the table line:
    figure | ours | anchor | ratio | spread | goal. A figure without a goal
    (None) is reported beside those that have one."""
    ratios = [o / a for o, a in zip(ours, anchor)]
    print(figure, file=sys.stderr, flush=True)
    for name, values in (("ours", ours), ("anchor", anchor), ("ratio", ratios)):
        print("  %s: %s" % (name, " ".join("%.2f" % v for v in values)), file=sys.stderr, flush=True)
    ratio = statistics.median(ratios)
    verdict = "reported, no goal" if goal is None else "<= %.2f (%s)" % (goal, "met" if ratio <= goal else "MISSED")
    return "%s, %s | %.1f | %.1f | %.2f | %.2f-%.2f | %s" % (
        figure, unit, statistics.median(ours), statistics.median(anchor), ratio, min(ratios), max(ratios),
        verdict)
