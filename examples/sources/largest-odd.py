# An example strategy: the largest odd number in the range (End, or End - 1
# when End is even), since an even number's first step only halves it; Start
# when the range holds no odd number.
start, end = map(int, input().split())
odd = end if end % 2 == 1 else end - 1
print(odd if odd >= start else start)
