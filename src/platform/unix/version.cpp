// The version as what(1) and strings(1) find it in the binary. Nothing refers to it: external
// linkage and the attribute keep it through the compiler and the linker.
extern const char what_version[];
[[gnu::used]] const char what_version[] = "@(#)pipe-client " PIPE_CLIENT_VERSION;
