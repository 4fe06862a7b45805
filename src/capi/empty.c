/* The shared library is made of the subsystem archives; this unit only gives it a source. */
