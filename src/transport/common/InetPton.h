// Text-to-binary readers of IPv4 and IPv6 addresses (private to the module).
// Both return 1 and write their output only on success. They have C++
// linkage in the module's namespace, so they never stand in for a C library
// function of the same name.
#ifndef InetPton_h
#define InetPton_h

namespace pavo::transport {

// Exactly four decimal parts of at most 255 joined by single dots; leading
// zeros are read as decimal. Writes 4 bytes in text order.
int inet_pton4(const char *text, unsigned char *bytes_out);
// The RFC 4291 section 2.2 forms, with one "::" and an optional trailing
// dotted quad. Writes 16 bytes.
int inet_pton6(const char *text, unsigned char *bytes_out);

} // namespace pavo::transport

#endif
