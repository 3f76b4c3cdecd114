# An example strategy: measures the first thousand numbers of the range (all
# of a narrower one) and answers with the first of the longest.


def length(n):
    """The step length of n: steps (divide by 3, else halve, else add 1) to 1."""
    steps = 0
    while n != 1:
        if n % 3 == 0:
            n //= 3
        elif n % 2 == 0:
            n //= 2
        else:
            n += 1
        steps += 1
    return steps


start, end = map(int, input().split())
best, longest = start, length(start)
for x in range(start + 1, min(end, start + 999) + 1):
    if length(x) > longest:
        best, longest = x, length(x)
print(best)
