// ITypeLib and ITypeInfo over a parsed library, loading from files and module resources, and
// registration. A TypeInfo holds a reference to its library, so GetContainingTypeLib works and a
// library outlives every TypeInfo handed out; the library holds no reference back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "orvik/platform/com/com_ptr.h"
#include "orvik/platform/com/runtime.h"
#include "orvik/platform/com/unknown_object.h"
#include "orvik/platform/registry/registry.h"
#include "orvik/platform/registry/resources.h"
#include "orvik/platform/registry/typelib_writer.h"
#include "orvik/platform/win32/errors.h"
#include "orvik/platform/win32/modules.h"
#include "orvik/platform/win32/paths.h"
#include "registry_store.h"

namespace orvik::platform {
namespace {

using registry_internal::ChangeRegistry;
using registry_internal::Key;

// A method's member id is this base plus its position in the entry's own method list, so the third
// method gets 0x60000002. Inherited methods are not counted, and reordering an entry's methods
// changes their ids.
constexpr MEMBERID kFirstMethodId = 0x60000000;
constexpr size_t kMaxLibraryFile = 16u << 20;

// The length is passed explicitly, not found by scanning for a zero. An empty string becomes an
// allocated empty BSTR, so callers that want nullptr for "none" test for empty first.
BSTR Bstr(const std::wstring& s) {
  return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

// ASCII letters compare without regard to case; other characters must match exactly. Both strings
// must also end together: "get" against "GetName" leaves the loop at i = 3 with characters left in
// b, so the result is false. IsName relies on this equal length.
bool NameEquals(const wchar_t* a, const std::wstring& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - 32);
    if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - 32);
    if (x != y) return false;
  }
  return a[i] == 0 && i == b.size();
}

class TypeLib;

// A view of one entry: it keeps the library and an index and reads through entry() on demand
// instead of copying. This works because the library's description is const, so its entries
// neither move nor change.
class TypeInfo final : public UnknownObject<TypeInfo, ITypeInfo, IID_ITypeInfo> {
 public:
  TypeInfo(TypeLib* lib, UINT index);

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT, FUNCDESC** ppFuncDesc) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC** ppVarDesc) override { return E_NOTIMPL; }
  // Fills at most one slot, because the description holds no parameter names. With max == 0 a
  // known id still succeeds, with *count = 0 and names untouched.
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    const int m = MethodIndex(memid);
    if (m < 0) return TYPE_E_ELEMENTNOTFOUND;
    if (max > 0) {
      names[0] = Bstr(entry().methods[m]);
      *count = 1;
    }
    return S_OK;
  }
  // The reference is simply the index into impls, which GetRefTypeInfo uses again on the same
  // TypeInfo. It has no meaning for another one.
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (index >= entry().impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ref = index;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index >= entry().impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = entry().impls[index].flags;
    return S_OK;
  }
  // The first name is the method's, the rest would be its parameters. For {"Open", "mode"} with a
  // known Open, ids[0] gets the method id, ids[1] stays MEMBERID_NIL and the result is
  // DISP_E_UNKNOWNNAME, so a failure can still carry a usable ids[0]. The search does not stop at
  // a match: of two methods with equal names the later one wins.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    for (size_t m = 0; m < entry().methods.size(); ++m) {
      if (names[0] && NameEquals(names[0], entry().methods[m])) ids[0] = kFirstMethodId + static_cast<MEMBERID>(m);
    }
    if (ids[0] == MEMBERID_NIL || count > 1) hr = DISP_E_UNKNOWNNAME;  // methods carry no parameter names
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context,
                                             BSTR* file) override;
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
  // The entry's guid is a class id only for a coclass; for an interface it is an interface id, so
  // other kinds are refused before CoCreateInstance sees it.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (entry().kind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
    return CoCreateInstance(entry().guid, outer, CLSCTX_INPROC_SERVER, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* mops) override {
    if (!mops) return E_INVALIDARG;
    *mops = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  // Pairs with the new in GetTypeAttr, so both must keep using the same allocator.
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override {}
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

 private:
  const TypeLibEntry& entry() const;
  // Subtracts in 64 bits so that a very negative id cannot overflow. 0x60000002 gives 2 when the
  // entry has at least three methods; MEMBERID_NIL and ids outside the list give -1.
  int MethodIndex(MEMBERID memid) const {
    const int64_t m = static_cast<int64_t>(memid) - kFirstMethodId;
    return m >= 0 && m < static_cast<int64_t>(entry().methods.size()) ? static_cast<int>(m) : -1;
  }

  ComPtr<TypeLib> lib_;
  UINT index_;
};

// Owns the description, which stays fixed after construction, and makes a new TypeInfo per
// request. Two requests for the same index therefore return different objects.
class TypeLib final : public UnknownObject<TypeLib, ITypeLib, IID_ITypeLib> {
 public:
  explicit TypeLib(TypeLibDescription desc) : desc_(std::move(desc)) {}
  const TypeLibDescription& desc() const { return desc_; }

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(desc_.entries.size()); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= desc_.entries.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = new TypeInfo(this, index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= desc_.entries.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = desc_.entries[index].kind;
    return S_OK;
  }
  // The first entry with this guid wins. A guid that no entry has leaves *out null;
  // TypeInfo::GetRefTypeInfo depends on the same result.
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    for (UINT i = 0; i < desc_.entries.size(); ++i) {
      if (desc_.entries[i].guid == guid) return GetTypeInfo(i, out);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // The initialiser is positional, so the values must stay in the order of TLIBATTR's members. The
  // caller gives the block back through ReleaseTLibAttr, which deletes it.
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_INVALIDARG;
    *out = new TLIBATTR{desc_.libid, desc_.lcid, desc_.syskind, desc_.major, desc_.minor, desc_.flags};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  // Index -1 means the library itself and must be told apart before entries is indexed. A null
  // output pointer means the caller does not want that item. Entries have no help context of their
  // own and report 0; the help file is the library's in both cases, and nullptr when none is set.
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) override {
    if (index < -1 || index >= static_cast<INT>(desc_.entries.size())) return TYPE_E_ELEMENTNOTFOUND;
    const bool lib = index == -1;
    if (name) *name = Bstr(lib ? desc_.name : desc_.entries[index].name);
    if (doc) *doc = Bstr(lib ? desc_.help : desc_.entries[index].help);
    if (context) *context = lib ? desc_.help_context : 0;
    if (file) *file = desc_.help_file.empty() ? nullptr : Bstr(desc_.help_file);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (!name || !found) return E_INVALIDARG;
    *found = FALSE;
    auto check = [&](const std::wstring& candidate) {
      // Once a name has matched, later candidates are passed over. The caller's buffer then holds
      // the first matching spelling in entry order, with a type's name ahead of its methods.
      if (*found || !NameEquals(name, candidate)) return;
      *found = TRUE;
      // The copy fits because NameEquals accepts equal lengths only. The terminating zero is not
      // copied; the caller's own stays in place.
      std::copy(candidate.begin(), candidate.end(), name);  // the library's spelling, as documented
    };
    for (const TypeLibEntry& e : desc_.entries) {
      check(e.name);
      for (const auto& m : e.methods) check(m);
    }
    return S_OK;
  }
  // *count is the capacity on entry and the number found on return: with *count = 2 and three
  // matching entries, the first two are returned. An entry counts once at most. Its own name is
  // tried before its methods and is reported with MEMBERID_NIL.
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* count) override {
    if (!name || !infos || !ids || !count) return E_INVALIDARG;
    USHORT found = 0;
    for (UINT i = 0; i < desc_.entries.size() && found < *count; ++i) {
      const TypeLibEntry& e = desc_.entries[i];
      MEMBERID id = MEMBERID_NIL;
      bool hit = NameEquals(name, e.name);
      for (size_t m = 0; !hit && m < e.methods.size(); ++m) {
        if (NameEquals(name, e.methods[m])) hit = true, id = kFirstMethodId + static_cast<MEMBERID>(m);
      }
      if (!hit) continue;
      infos[found] = new TypeInfo(this, i);
      ids[found] = id;
      ++found;
    }
    *count = found;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

 private:
  const TypeLibDescription desc_;
};

// Defined after TypeLib because taking a reference and calling desc() need the complete class,
// which is only declared where TypeInfo is written.
TypeInfo::TypeInfo(TypeLib* lib, UINT index) : lib_(lib), index_(index) {}
const TypeLibEntry& TypeInfo::entry() const {
  return lib_->desc().entries[index_];
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** out) {
  if (!out) return E_INVALIDARG;
  const TypeLibEntry& e = entry();
  // The parentheses zero the members that are not assigned below.
  auto* attr = new TYPEATTR();
  attr->guid = e.guid;
  attr->lcid = lib_->desc().lcid;
  attr->memidConstructor = MEMBERID_NIL;
  attr->memidDestructor = MEMBERID_NIL;
  attr->cbSizeInstance = sizeof(void*);
  attr->typekind = e.kind;
  attr->cFuncs = static_cast<WORD>(e.methods.size());
  attr->cImplTypes = static_cast<WORD>(e.kind == TKIND_COCLASS ? e.impls.size() : 0);
  // The size in bytes includes inherited slots: 3 inherited and 2 own methods make 5 slots, or 40
  // bytes with 8-byte pointers. A coclass has no method table and reports 0.
  attr->cbSizeVft =
      static_cast<WORD>(e.kind == TKIND_COCLASS ? 0 : (e.inherited_methods + e.methods.size()) * sizeof(void*));
  attr->cbAlignment = alignof(void*);
  attr->wTypeFlags = e.flags;
  attr->wMajorVerNum = e.major;
  attr->wMinorVerNum = e.minor;
  *out = attr;
  return S_OK;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context, BSTR* file) {
  const TypeLibEntry& e = entry();
  const int m = MethodIndex(memid);
  // Past this check a negative m can only mean MEMBERID_NIL, which asks about the type itself; the
  // lines below test m < 0 for that. Methods carry no help text, so theirs is empty.
  if (memid != MEMBERID_NIL && m < 0) return TYPE_E_ELEMENTNOTFOUND;
  if (name) *name = Bstr(m < 0 ? e.name : e.methods[m]);
  if (doc) *doc = Bstr(m < 0 ? e.help : std::wstring());
  if (context) *context = 0;
  if (file) *file = lib_->desc().help_file.empty() ? nullptr : Bstr(lib_->desc().help_file);
  return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (ref >= entry().impls.size()) return TYPE_E_ELEMENTNOTFOUND;
  // The interface is looked up by id in this library alone. A coclass that names an interface
  // described elsewhere gets TYPE_E_ELEMENTNOTFOUND here, although GetRefTypeOfImplType succeeded.
  return lib_->GetTypeInfoOfGuid(entry().impls[ref].iid, out);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (!lib) return E_INVALIDARG;
  *lib = lib_.get();
  // The pointer stored above is borrowed from lib_; this extra reference is the one the caller
  // must release.
  lib_->AddRef();
  if (index) *index = index_;
  return S_OK;
}

// *out is written only after a successful parse, so callers clear it beforehand.
HRESULT FromBytes(const BYTE* data, size_t size, ITypeLib** out) {
  TypeLibDescription desc;
  HRESULT hr = ParseTypeLib(data, size, &desc);
  if (FAILED(hr)) return hr;
  *out = new TypeLib(std::move(desc));
  return S_OK;
}

// Reads a whole regular file; false when it is missing, unreadable, a directory or too large.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The size seen here fixes the buffer and the amount read. A file of exactly kMaxLibraryFile
  // bytes is still accepted.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxLibraryFile) {
    ::close(fd);
    return false;
  }
  out->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full,
  // and an interrupted read is repeated. Zero bytes means the file became shorter after fstat; the
  // final comparison then returns false.
  while (got < out->size()) {
    ssize_t n = ::read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == out->size();
}

// The library in a module's "TYPELIB" resource `id`. The module is loaded for the lookup and
// freed again; the bytes are copied first.
HRESULT FromModule(const std::wstring& module_path, int id, ITypeLib** out) {
  HMODULE module = LoadLibraryExW(module_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return TYPE_E_CANTLOADLIBRARY;
  // This stands when the module loads but has no such resource; otherwise the parser's result
  // replaces it.
  HRESULT hr = TYPE_E_CANTLOADLIBRARY;
  if (HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), L"TYPELIB")) {
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    std::vector<BYTE> copy(data, data + SizeofResource(module, res));
    hr = FromBytes(copy.data(), copy.size(), out);
  }
  FreeLibrary(module);
  return hr;
}

std::wstring GuidText(REFGUID guid) {
  // The braced form takes 38 characters and a terminating zero, 39 in all.
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring Hex(DWORD v) {
  wchar_t buf[16];
  std::swprintf(buf, 16, L"%x", v);
  return buf;
}

// Version keys are hexadecimal without leading zeros: version 1.10 becomes "1.a". Registering,
// loading and unregistering all build the key here, so they agree on it.
std::wstring VersionText(WORD major, WORD minor) {
  return Hex(major) + L"." + Hex(minor);
}

// Returns nullptr for a value outside the enumeration, which RegisterTypeLib and UnRegisterTypeLib
// use as their argument check. LoadRegTypeLib spells out win64 and win32 itself, so those names
// must stay the same in both places.
const wchar_t* PlatformName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16:
      return L"win16";
    case SYS_WIN32:
      return L"win32";
    case SYS_MAC:
      return L"mac";
    case SYS_WIN64:
      return L"win64";
  }
  return nullptr;
}

// ERROR_FILE_NOT_FOUND is what the change in UnRegisterTypeLib returns for a registration that is
// not there; it becomes a type library error, and other codes are wrapped as they are.
HRESULT RegistryResult(LONG err) {
  if (err == ERROR_SUCCESS) return S_OK;
  return err == ERROR_FILE_NOT_FOUND ? TYPE_E_REGISTRYACCESS : HRESULT_FROM_WIN32(static_cast<DWORD>(err));
}

void SetString(Key* key, std::wstring_view name, const std::wstring& text) {
  key->SetValue(name, REG_SZ, registry_internal::StringData(text));
}

// A null key counts as no match, so a caller may dereference the key after a true result. ASCII
// case is ignored, so a libid stored in lower case still matches.
bool StringIs(const Key* key, std::wstring_view name, const std::wstring& expected) {
  const registry_internal::Value* v = key ? registry_internal::FindString(*key, name) : nullptr;
  return v && registry_internal::NamesEqual(registry_internal::DataString(v->data), expected);
}

}  // namespace
}  // namespace orvik::platform

using namespace orvik::platform;  // NOLINT: the C entry points below use the helpers

// The whole string is tried as a file first, and read as "module\N" only when that fails. A file
// that can be read but does not parse returns its own error without trying the second form.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (pptlib == nullptr) return E_POINTER;
  *pptlib = nullptr;
  if (szFile == nullptr || *szFile == L'\0') return E_INVALIDARG;
  const std::wstring path(szFile);
  std::vector<BYTE> bytes;
  if (auto native = ToNativePath(path); native && ReadWholeFile(*native, &bytes)) {
    // An ELF file is a module, so its library is resource 1. The literal is split because E is a
    // hex digit and would otherwise be taken into the \x7f escape.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(),
                                         "\x7f"
                                         "ELF",
                                         4) == 0)
      return FromModule(path, 1, pptlib);
    return FromBytes(bytes.data(), bytes.size(), pptlib);
  }
  // "module\N": resource N of the module.
  const size_t sep = path.find_last_of(L"\\/");
  // path.size() - sep counts the separator and the digits, so the limit of 6 allows five digits
  // and std::stoi cannot overflow. For "srv.so\12", sep is 6 and the size 9, the difference is 3,
  // and resource 12 of srv.so is loaded. "99999" passes here but fails the 0xFFFF check.
  if (sep != std::wstring::npos && sep > 0 && sep + 1 < path.size() && path.size() - sep <= 6 &&
      path.find_first_not_of(L"0123456789", sep + 1) == std::wstring::npos) {
    const int id = std::stoi(path.substr(sep + 1));
    if (id > 0 && id <= 0xFFFF) return FromModule(path.substr(0, sep), id, pptlib);
  }
  return TYPE_E_CANTLOADLIBRARY;
}

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
  HRESULT hr = LoadTypeLib(szFile, pptlib);
  // Only REGKIND_REGISTER writes to the registry; REGKIND_DEFAULT just loads.
  if (FAILED(hr) || regkind != REGKIND_REGISTER) return hr;
  hr = RegisterTypeLib(*pptlib, szFile, nullptr);
  // A library that could not be registered is not handed out: its reference is dropped and the
  // pointer cleared, so failure comes with null.
  if (FAILED(hr)) {
    (*pptlib)->Release();
    *pptlib = nullptr;
  }
  return hr;
}

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
  if (pptlib == nullptr) return E_POINTER;
  *pptlib = nullptr;
  const std::wstring base =
      L"TypeLib\\" + GuidText(rguid) + L"\\" + VersionText(wVerMajor, wVerMinor) + L"\\" + Hex(lcid) + L"\\";
  std::wstring path;
  // The first platform with a registered path decides. If the win64 file then fails to load, that
  // error is returned and win32 is not tried. The locale key must match exactly: lcid 1033 looks
  // under "409" and nowhere else.
  for (const wchar_t* platform : {L"win64", L"win32"}) {
    if (ReadRegistryString(base + platform, L"", &path)) return LoadTypeLib(path.c_str(), pptlib);
  }
  return TYPE_E_LIBNOTREGISTERED;
}

// Uses nothing but the ITypeLib interface, so any implementation can be registered. Everything
// needed is read from the library before ChangeRegistry, so a library that fails here leaves the
// registry untouched and none of its methods run during the change.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (ptlib == nullptr || szFullPath == nullptr) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = ptlib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  // Copied so that the block can be returned at once and the later early returns have nothing to
  // free.
  const TLIBATTR lib = *attr;
  ptlib->ReleaseTLibAttr(attr);
  // Must come before the change, which appends the platform name to a path and could not do so
  // with nullptr.
  if (PlatformName(lib.syskind) == nullptr) return E_INVALIDARG;
  BSTR name = nullptr, doc = nullptr;
  hr = ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  // The help text serves as the description, with the library's name as the fallback. A null BSTR
  // has length 0, so a missing text also leads to the name.
  const std::wstring description = SysStringLen(doc) ? std::wstring(doc) : std::wstring(name ? name : L"");
  SysFreeString(name);
  SysFreeString(doc);

  struct Itf {
    GUID iid;
    std::wstring name;
  };
  std::vector<Itf> interfaces;
  for (UINT i = 0; i < ptlib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    // Other kinds, coclasses among them, are passed over: the change below writes no class keys.
    if (FAILED(ptlib->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)) continue;
    orvik::ComPtr<ITypeInfo> info;
    TYPEATTR* type_attr = nullptr;
    if (FAILED(ptlib->GetTypeInfo(i, info.put())) || FAILED(info->GetTypeAttr(&type_attr))) return TYPE_E_INVDATAREAD;
    Itf itf{type_attr->guid, L""};
    info->ReleaseTypeAttr(type_attr);
    BSTR itf_name = nullptr;
    if (SUCCEEDED(ptlib->GetDocumentation(static_cast<INT>(i), &itf_name, nullptr, nullptr, nullptr)) && itf_name)
      itf.name = itf_name;
    SysFreeString(itf_name);
    interfaces.push_back(std::move(itf));
  }

  const std::wstring full_path(szFullPath);
  std::wstring help_dir;
  if (szHelpDir) {
    help_dir = szHelpDir;
  } else {
    // Without a given help directory the library's own is used: "C:\libs\a.tlb" gives "C:\libs",
    // and a bare file name gives an empty string.
    const size_t sep = full_path.find_last_of(L"\\/");
    help_dir = sep == std::wstring::npos ? std::wstring() : full_path.substr(0, sep);
  }
  const std::wstring libid = GuidText(lib.guid);
  const std::wstring version = VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
  const std::wstring version_path = L"TypeLib\\" + libid + L"\\" + version;
  // One change: the library's keys appear together or not at all.
  LONG err = ChangeRegistry([&](Key& root, bool* changed) {
    // EnsurePath returns nullptr for an invalid name. The paths in this change are built from GUID
    // text, hex numbers and fixed names, so the results are used unchecked; a path with caller
    // text would need a check.
    Key* ver = registry_internal::EnsurePath(root, version_path);
    SetString(ver, L"", description);
    // Flags are stored in decimal, unlike the version and the locale, which are hexadecimal.
    SetString(registry_internal::EnsurePath(*ver, L"FLAGS"), L"", std::to_wstring(lib.wLibFlags));
    SetString(registry_internal::EnsurePath(*ver, L"HELPDIR"), L"", help_dir);
    SetString(registry_internal::EnsurePath(*ver, Hex(lib.lcid) + L"\\" + PlatformName(lib.syskind)), L"", full_path);
    for (const Itf& itf : interfaces) {
      // An interface key that already exists is taken over: its TypeLib and Version values now
      // point to this library. UnRegisterTypeLib compares both before it removes such a key.
      Key* key = registry_internal::EnsurePath(root, L"Interface\\" + GuidText(itf.iid));
      SetString(key, L"", itf.name);
      SetString(registry_internal::EnsurePath(*key, L"ProxyStubClsid32"), L"", GuidText(CLSID_PSOAInterface));
      Key* tlb = registry_internal::EnsurePath(*key, L"TypeLib");
      SetString(tlb, L"", libid);
      SetString(tlb, L"Version", version);
    }
    *changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  return RegistryResult(err);
}

// Removes one platform's registration and then works upwards: the locale if nothing is left in it,
// the version if no locale remains, and the library if no version remains.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  const wchar_t* platform = PlatformName(syskind);
  if (platform == nullptr) return E_INVALIDARG;
  const std::wstring libid = GuidText(libID);
  const std::wstring version = VersionText(wVerMajor, wVerMinor);
  const std::wstring lib_path = L"TypeLib\\" + libid;
  const std::wstring version_path = lib_path + L"\\" + version;
  const std::wstring locale = Hex(lcid);
  LONG err = ChangeRegistry([&](Key& root, bool* changed) {
    Key* ver = registry_internal::FindPath(root, version_path);
    Key* loc = ver ? ver->Child(locale) : nullptr;
    // Checked before anything is removed, since a change that fails must leave the tree untouched.
    if (loc == nullptr || loc->Child(platform) == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    loc->RemoveChild(platform);
    if (loc->children.empty() && loc->values.empty()) ver->RemoveChild(locale);
    bool other_locales = false;
    // The map is keyed by folded names, so the constants must be in upper case. FLAGS and HELPDIR
    // sit beside the locales; any other child counts as a remaining locale and keeps the version.
    for (const auto& [folded, child] : ver->children) {
      other_locales = other_locales || (folded != L"FLAGS" && folded != L"HELPDIR");
    }
    if (!other_locales) {
      // This destroys the keys that ver and loc point to, so neither may be used from here on.
      registry_internal::RemovePath(root, version_path);
      Key* lib = registry_internal::FindPath(root, lib_path);
      if (lib && lib->children.empty()) registry_internal::RemovePath(root, lib_path);
      // The interfaces go with the version's last registration.
      if (Key* interfaces = root.Child(L"Interface")) {
        // Names are collected first because removing a child during the loop would invalidate the
        // map iterator.
        std::vector<std::wstring> doomed;
        for (const auto& [folded, itf] : interfaces->children) {
          const Key* tlb = itf->Child(L"TypeLib");
          // An interface since taken over by another library or version stays. Without a Version
          // value the libid alone decides. tlb is not null after the first test, because StringIs
          // is false for a null key.
          if (StringIs(tlb, L"", libid) && (!tlb->FindValue(L"Version") || StringIs(tlb, L"Version", version)))
            doomed.push_back(itf->name);
        }
        for (const auto& name : doomed) interfaces->RemoveChild(name);
      }
    }
    *changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  return RegistryResult(err);
}

namespace orvik::platform {

// The description is copied, so the caller may go on changing its own.
HRESULT CreateTypeLibFromDescription(const TypeLibDescription& lib, ITypeLib** out) {
  if (out == nullptr) return E_POINTER;
  *out = new TypeLib(lib);
  return S_OK;
}

}  // namespace orvik::platform
