# The SCPI parser is its own library (scpi/), tested without the driver.
target_link_libraries(test_${name} PRIVATE mdac_scpi)
