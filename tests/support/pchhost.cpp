// Empty: the library only holds the precompiled headers the test programs share.
