// The mail exchanger of a recipient's domain, found by a small DNS client over UDP.
#pragma once
#include <string>
#include <vector>

std::string LookupMxHosts(const std::string& address);
std::vector<std::string> GetDnsServers();

enum : unsigned short { kDnsTypeNs = 2, kDnsTypeMx = 15 };
// One query to every server; the records of the first usable reply.
void QueryNameServers(const std::string& name, const std::vector<std::string>& servers,
                      std::vector<std::string>& authority, std::vector<std::string>& answers,
                      unsigned short queryType);

// Reads a possibly compressed name at position (moved behind it). Pointers must lead backwards,
// at most 64 of them and 255 characters of name; a name that breaks a rule or runs past limit
// gives false.
bool DecodeDnsName(const unsigned char* message, size_t& position, size_t limit, std::string& name);

// The parts of a lookup that need no network: the domain of an address and its base domain.
std::string MailDomainOf(const std::string& address);
std::string BaseDomainOf(const std::string& domain);
// The query message (id given) and the reader of a reply to it: false when the reply does not
// answer this query (id, flags, question) or is not usable (error code, truncated).
std::string BuildDnsQuery(const std::string& name, unsigned short queryType, unsigned short id);
bool ParseDnsReply(const unsigned char* reply, size_t length, const std::string& query,
                   unsigned short queryType, std::vector<std::string>& authority,
                   std::vector<std::string>& answers);
