// TEMPORARY stand-in until the demangler lands; removed on merge.
#ifndef DEMANGLE_UNMANGLE_H
#define DEMANGLE_UNMANGLE_H
char *unmangle_symbol(const char *name, int options);
#endif
