# An example strategy: the constructive idea alone, on every range. A number
# c * 2^j + 1 with c an odd multiple of 3 and j >= 1 is odd and 1 (mod 3), so
# two steps take it to c * 2^(j-1) + 1: its step length is that of c + 1 plus
# 2j. For j from the largest down, the largest such number not above End;
# the first one at least Start is the answer, Start when none is.
start, end = map(int, input().split())
answer = start
j = (end - 1).bit_length()
while j >= 0:
    h = (end - 1) >> j  # the largest c with c * 2^j + 1 <= End is at most h
    if h >= 3:
        c = h - (h - 3) % 6  # the largest c <= h with c = 3 (mod 6)
        member = (c << j) + 1
        if member >= start:
            answer = member
            break
    j -= 1
print(answer)
