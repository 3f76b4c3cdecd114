# An example strategy: it answers with End, the largest number in the range.
start, end = input().split()
print(end)
