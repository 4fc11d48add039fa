#pragma once
// A location database for the tests, written with libloc's own writer into a
// test's directory: a few networks of documentation and private ranges, with
// their countries and autonomous systems.
//
//   203.0.113.0/24   DE  Germany                    AS24940 Hetzner Online GmbH
//   198.51.100.0/25  NL  Netherlands                AS64500 Voorbeeld Netwerken B.V.
//   192.0.2.0/24     US  United States of America   (no AS)
//   2001:db8::/32    FR  France                     AS64501 Réseaux d'Exemple SAS
//   2001:db8:5::/48  JP  Japan                      AS64502 (no name)
//   10.0.0.0/8       DE  Germany                    AS24940 (a local range: never asked)

#include <filesystem>

namespace ondrel::testing {

// Writes the database to `path`; throws std::runtime_error when it cannot.
void write_location_database(const std::filesystem::path& path);

}  // namespace ondrel::testing
