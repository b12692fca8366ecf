# A healthy supply: 23.99 V in, 3.31 V, 4.99 V, 12.03 V, 31 C, for ever.
# time_s  vin  v33  v5   v12  temp
0         155  176  133  157  31
