# Every fault of the device in turn, healthy between them.
# time_s  vin  v33  v5   v12  temp  fault
0         155  176  133  157  31
5         155  176  133  157  31    short     # a 23-byte reply
6         155  176  133  157  31
10        155  176  133  157  31    invalid   # first byte not 0x21
11        155  176  133  157  31
15        155  176  133  157  31    nowrite   # the request is not taken
16        155  176  133  157  31
20        155  176  133  157  31    noreply   # no reply comes
21        155  176  133  157  31
25        gone                                # the cable is pulled
