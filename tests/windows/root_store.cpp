// Adds a certificate to, or removes it from, the local machine's "ROOT"
// store, so a test can make the program trust a server through the system
// store alone.
//
//   qw-root-store add|remove CERTIFICATE.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: qw-root-store add|remove CERTIFICATE.der\n", stderr);
    return 2;
  }
  const std::wstring action = argv[1];
  std::ifstream file(argv[2], std::ios::binary);
  const std::string der{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!file || der.empty()) {
    std::fputs("qw-root-store: cannot read the certificate\n", stderr);
    return 1;
  }
  const HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "qw-root-store: CertOpenStore failed (%lu)\n", GetLastError());
    return 1;
  }
  PCCERT_CONTEXT added = nullptr;
  BOOL done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                               reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added);
  // Removing: the certificate just put in place (or found there) is deleted.
  if (done && action == L"remove") done = CertDeleteCertificateFromStore(added);
  else if (added != nullptr) CertFreeCertificateContext(added);
  if (!done) std::fprintf(stderr, "qw-root-store: %ls failed (%lu)\n", action.c_str(), GetLastError());
  CertCloseStore(store, 0);
  return done ? 0 : 1;
}
