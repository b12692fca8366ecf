# The battery runs down: the input voltage falls past the 21.0 V threshold
# (count 136 is 21.05 V, 135 is 20.90 V and alerts) and the supply warms up.
# time_s  vin  v33  v5   v12  temp
0         155  176  133  157  31
10        145  176  133  157  32
20        136  176  133  157  33
30        135  176  133  157  33
40        130  176  133  157  34
