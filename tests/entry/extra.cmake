# The raw-table host is written in C, as a host from another compiler would be.
target_sources(test_${name} PRIVATE ${dir}/RawHost.c)
