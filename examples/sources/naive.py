# An example program under test that does not try: it answers with Start.
start, end = input().split()
print(start)
