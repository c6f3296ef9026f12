/* The module as the C test hosts load it: dlopen, then C_GetFunctionList. */
#pragma once

#include <dlfcn.h>
#include <stdio.h>

#include <pkcs11.h>

/* Loads the module at path: its handle goes to *handle (for dlclose), its function list to
 * *functions. 0 when it cannot be loaded; the reason is on the standard error stream. */
static inline int loadModule(const char* path, void** handle, CK_FUNCTION_LIST_PTR* functions) {
    *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (*handle == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    CK_C_GetFunctionList getFunctionList = (CK_C_GetFunctionList)dlsym(*handle, "C_GetFunctionList");
    if (getFunctionList == NULL || getFunctionList(functions) != CKR_OK) {
        fprintf(stderr, "%s: no function list\n", path);
        return 0;
    }
    return 1;
}
