// corvane-idl: prints the Corvane type library as IDL. It loads the component (libcorvane.so),
// creates a Tamrel through the module's own class factory and prints the library that object's
// type information belongs to, so the IDL is what clients bind to, not a second description.
//
//   corvane-idl [--module PATH] [--output FILE]
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "idl_printer.h"

#ifndef CORVANE_DEFAULT_MODULE
#define CORVANE_DEFAULT_MODULE "libcorvane.so"
#endif

namespace {

constexpr char kUsage[] =
    "usage: corvane-idl [--module PATH] [--output FILE]\n"
    "Prints the Corvane type library as IDL (for MIDL or widl).\n"
    "  --module PATH   the component to describe (default: " CORVANE_DEFAULT_MODULE
    ")\n"
    "  --output FILE   write the IDL to FILE instead of standard output\n";

int Fail(const std::string& message) {
  std::cerr << "corvane-idl: " << message << "\n";
  return 1;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A bare module name is looked for where the loader looks for this program's own libraries (its
// run path: the build folders, or the installed library folder), then as dlopen would. The search
// is done here because a dlopen by name that a sanitizer runtime intercepts searches the
// interceptor's path, not this program's.
std::string ModuleOnOurPath(const std::string& module) {
  if (module.find('/') != std::string::npos) return module;
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (!self || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return module;
  std::vector<unsigned char> storage(size.dls_size);
  auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
  *info = size;
  if (dlinfo(self, RTLD_DI_SERINFO, info) != 0) return module;
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    const std::string candidate = std::string(info->dls_serpath[i].dls_name) + "/" + module;
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return module;
}

// The library behind a new Tamrel of the module.
HRESULT LoadTypeLibrary(const std::string& module, ITypeLib** lib, std::string& why) {
  void* handle = dlopen(ModuleOnOurPath(module).c_str(), RTLD_NOW);
  if (!handle) {
    why = std::string("cannot load the component: ") + dlerror();
    return CO_E_DLLNOTFOUND;
  }
  auto get_class_object = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  if (!get_class_object) {
    why = module + " has no DllGetClassObject: it is not the Corvane component";
    return CO_E_ERRORINDLL;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr =
      get_class_object(CLSID_Tamrel, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    why = "the component hands out no class factory for Tamrel (" + Hex(hr) + ")";
    return hr;
  }
  IDispatch* tamrel = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&tamrel));
  factory->Release();
  if (FAILED(hr)) {
    why = "creating a Tamrel failed (" + Hex(hr) + ")";
    return hr;
  }
  ITypeInfo* info = nullptr;
  hr = tamrel->GetTypeInfo(0, 0x409, &info);
  tamrel->Release();
  if (FAILED(hr)) {
    why = "Tamrel has no type information (" + Hex(hr) + ")";
    return hr;
  }
  UINT index = 0;
  hr = info->GetContainingTypeLib(lib, &index);
  info->Release();
  if (FAILED(hr)) why = "Tamrel's type information has no library (" + Hex(hr) + ")";
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module = CORVANE_DEFAULT_MODULE;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--module" || arg == "--output") && i + 1 < argc) {
      (arg == "--module" ? module : output) = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  ITypeLib* lib = nullptr;
  std::string why;
  if (FAILED(LoadTypeLibrary(module, &lib, why)))
    return Fail(why + "\n  (module: " + module + "; pass --module PATH to name another)");

  std::ostringstream idl;
  const HRESULT hr = corvane::idl::PrintLibrary(lib, idl);
  lib->Release();
  if (FAILED(hr)) return Fail("reading the type information failed (" + Hex(hr) + ")");

  if (output.empty()) {
    std::cout << idl.str();
    return std::cout.flush() ? 0 : Fail("cannot write to standard output");
  }
  std::ofstream file(output, std::ios::binary);
  file << idl.str();
  file.close();
  if (!file) return Fail("cannot write " + output + ": " + std::strerror(errno));
  return 0;
}
