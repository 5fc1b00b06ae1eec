# Loaded by project() (CMAKE_USER_MAKE_RULES_OVERRIDE) after the compiler's own defaults and before
# the flag cache entries are created: these become the entries' first values, so a user's
# -DCMAKE_CXX_FLAGS_RELEASE=... or an edit of the cache still wins.
#
# Release is -O2 without -ffast-math (the engine's NaN checks and exact formulas need IEEE
# arithmetic) and without link-time optimisation (a one-file rebuild would cost minutes).
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
