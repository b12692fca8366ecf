# No power supply on the bus at all.
0 gone
