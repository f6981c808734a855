// The person names that test users are given: two tables of UTF-8 names, picked by the user's number and
// turned into the handsets' 8-bit letters.
#include "server/admin/console/console.h"

namespace console {
namespace {

constexpr size_t kEntrySize = 20;
constexpr size_t kNameField = 18;  // padded with blanks; the last two bytes are NULs
constexpr uint8_t kUtf8Lead = 0xC3;

// clang-format off
constexpr const char* kFirstNames[] = {
    "Anders", "Anne", "Bent", "Birgit", "Carsten", "Dorte", "Erik", "Eva", "Finn", "Gitte", "Hans", "Helle",
    "Ib", "Inge", "Jens", "Jette", "Karl", "Karen", "Lars", "Lene", "Mads", "Mette", "Niels", "Nina", "Ole",
    "Pia", "Poul", "Rikke", "Søren", "Susanne", "Torben", "Tove", "Ulrik", "Vibeke", "Aage", "Ågot", "Bjørn",
    "Børge", "Frode", "Grethe", "Hanne", "Henrik", "Irene", "Jacob", "Jørgen", "Kirsten", "Klaus", "Lise",
    "Morten", "Marianne", "Nikolaj", "Ørjan", "Pernille", "Preben", "Rasmus", "Signe", "Steen", "Tine",
    "Troels", "Ulla", "Viggo", "Willy", "Yvonne", "Zenia", "Aksel", "Alma", "Arne", "Asta", "Axel", "Bodil",
    "Britt", "Claus", "Conny", "Dan", "Dagmar", "Ejner", "Elin", "Emil", "Ellen", "Esben", "Else", "Flemming",
    "Frida", "Gunnar", "Gerda", "Gustav", "Hedda", "Holger", "Ida", "Ivar", "Inga", "Jesper", "Julie",
    "Kasper", "Kamma", "Kim", "Laila", "Leif", "Lis", "Magnus", "Maja", "Martin", "Merete", "Mikkel", "Mona",
    "Nils", "Nanna", "Oskar", "Oda", "Peder", "Petra", "Rune", "Rut", "Sune", "Sanne", "Svend", "Sofie",
    "Tage", "Thea", "Tobias", "Trine", "Uffe", "Unni", "Valdemar", "Vera", "Villads", "Vivi", "Åse", "Ægir",
    "Øystein", "Åke", "Björn", "Göran", "Håkan", "Jörgen", "Mårten", "Sölve", "Örjan", "Åsa", "Märta", "Göta",
    "Ingrid", "Astrid", "Sigrid", "Solveig", "Ragnhild", "Torill", "Gunvor", "Liv", "Randi", "Turid", "Berit",
    "Kari", "Marit", "Ingunn", "Sverre", "Odd", "Tor", "Knut", "Geir", "Trond", "Stig", "Terje", "Arild",
    "Jostein", "Øyvind", "Ståle", "Pål", "Kåre", "Åsmund", "Nils-Erik", "Per", "Jan", "Bo", "Lasse", "Jonas",
    "Filip", "Isak", "Elias", "William", "Noah", "Lukas", "Oliver", "Alfred", "Hugo", "Viktor", "Liam",
    "Anton", "August", "Carl", "Theo", "Felix", "Elliot", "Albin", "Edvin", "Melvin", "Adam", "Leo", "Otto",
    "Ludvig", "Olle", "Vilgot", "Harry", "Josef", "Sixten", "Loke", "Charlie", "Elsa", "Alice", "Agnes",
    "Ebba", "Ella", "Freja", "Lilly", "Selma", "Olivia", "Stella", "Wilma", "Alva", "Saga", "Klara", "Nora",
    "Ellie", "Tilde", "Molly", "Ester", "Hedvig", "Majken", "Juni", "Svea", "Lova", "Siri", "Tyra", "Aurora",
    "José", "Zoë", "Chloé", "Renée", "Hélène", "Émile", "Léa", "Andrée", "Désirée", "Cécile", "René", "Noël",
    "Jürgen", "Günter", "Jörg", "Käthe", "Jürg", "Uwe", "Dieter", "Heike", "Sabine", "Ute", "Wolfgang",
    "Klaus-Peter", "Bärbel", "Ilse", "Hannelore", "Gisela", "Ursula", "Monika", "Helmut", "Manfred", "Werner",
    "Gerhard", "Rolf", "Horst", "Günther", "Heinz", "Kurt", "Walter", "Fritz", "Otto-Karl", "Sebastian",
    "Matthias", "Florian", "Maximilian", "Alexander", "Christian", "Stefan", "Thomas", "Michael", "Andreas",
    "Markus", "Tobias-Jan", "Daniel", "Patrick", "Katharina", "Johanna", "Franziska", "Leonie", "Marie",
    "Lena", "Laura", "Sarah", "Anna", "Hannah", "Lea", "Emma", "Mia", "Sophie", "Amelie", "Greta", "Paula",
    "Frieda", "Ronja", "Mathilde", "Luise", "Kalle", "Mika", "Aino", "Eino", "Veikko", "Pekka", "Jukka",
    "Satu", "Päivi", "Tuula", "Sirpa", "Sari", "Minna",
};
constexpr const char* kSurnames[] = {
    "Andersen", "Jensen", "Nielsen", "Hansen", "Pedersen", "Larsen", "Sørensen", "Rasmussen", "Jørgensen",
    "Petersen", "Madsen", "Kristensen", "Olsen", "Thomsen", "Christiansen", "Poulsen", "Johansen", "Møller",
    "Mortensen", "Knudsen", "Jakobsen", "Mikkelsen", "Frederiksen", "Laursen", "Henriksen", "Lund", "Schmidt",
    "Eriksen", "Holm", "Kristiansen", "Clausen", "Simonsen", "Svendsen", "Andreasen", "Iversen", "Østergaard",
    "Jeppesen", "Mogensen", "Jacobsen", "Vestergaard", "Nissen", "Lauridsen", "Jepsen", "Kjær", "Søndergaard",
    "Dahl", "Bach", "Bech", "Lassen", "Berg", "Christoffersen", "Gregersen", "Skov", "Friis", "Winther",
    "Damgaard", "Kjeldsen", "Carlsen", "Toft", "Beck", "Nørgaard", "Bak", "Ravn", "Mølgaard", "Lind",
    "Overgaard", "Brandt", "Bruun", "Hedegaard", "Kristoffersen", "Danielsen", "Dam", "Nygaard", "Ibsen",
    "Birk", "Kjærgaard", "Juhl", "Høj", "Ahmed", "Lindberg", "Eskildsen", "Koch", "Krogh", "Thygesen",
    "Marcussen", "Bendtsen", "Klausen", "Fischer", "Abildgaard", "Bonde", "Steffensen", "Villadsen", "Hjorth",
    "Winter", "Svensson", "Karlsson", "Nilsson", "Eriksson", "Larsson", "Olsson", "Persson", "Gustafsson",
    "Pettersson", "Jonsson", "Lindqvist", "Lindström", "Åberg", "Öberg", "Sjöberg", "Ström", "Åström",
    "Björklund", "Bergström", "Lundgren", "Håkansson", "Söderberg", "Engström", "Nyström", "Forsberg",
    "Sandberg", "Holmström", "Hägglund", "Löfgren", "Ekström", "Wallin", "Östlund", "Berglund", "Fransson",
    "Nordström", "Hansson", "Axelsson", "Haugen", "Bakken", "Solberg", "Kristoffersen-Lie", "Dahle", "Strand",
    "Hagen", "Johnsen", "Halvorsen", "Moen", "Ødegård", "Sæther", "Røed", "Aas", "Brekke", "Nygård", "Tangen",
    "Kvist", "Løvås", "Sørlie", "Bjørnstad", "Ødegaard", "Måløy", "Müller", "Schäfer", "Köhler", "Schröder",
    "Böhm", "Jäger", "Krüger", "Weiß", "Günther", "Wagner", "Becker", "Schulz", "Hoffmann", "Bauer",
    "Richter", "Klein", "Wolf", "Neumann", "Schwarz", "Zimmermann", "Braun", "Hofmann", "Hartmann", "Lange",
    "Werner", "Krause", "Lehmann", "Köster", "Nordmann", "Virtanen", "Korhonen", "Mäkinen", "Nieminen",
    "Mäkelä", "Hämäläinen", "Laine", "Heikkinen", "Koskinen",
};
// clang-format on

static_assert(std::size(kFirstNames) == 324 && std::size(kSurnames) == 192);

// The second byte of a two-byte UTF-8 letter, and the letter in the handsets' character set.
// clang-format off
constexpr std::pair<uint8_t, uint8_t> kLetters[] = {
    {0x86, 0xC6}, {0xA6, 0xE6}, {0x98, 0xD8}, {0xB8, 0xF8}, {0x85, 0xC5}, {0xA5, 0xE5},
    {0x96, 0xD6}, {0xB6, 0xF6}, {0xA9, 0xE9}, {0x9C, 0xDC}, {0xBC, 0xFC},
};
// clang-format on

GeneratedName Pick(const char* const* table, size_t size, unsigned number) {
  const std::string_view name = table[number % size];
  GeneratedName picked{};
  picked.fill(0);
  for (size_t i = 0; i < kNameField; ++i) picked[i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
  for (size_t i = kNameField; i >= 1 && (picked[i] == ' ' || picked[i] == 0); --i) picked[i] = 0;
  CmdModeFixUtf8Name(picked);
  return picked;
}

}  // namespace

static_assert(sizeof(GeneratedName) == kEntrySize);

void CmdModeFixUtf8Name(GeneratedName& name) {
  for (size_t i = 0; i < kNameField + 1; ++i) {
    if (name[i] != kUtf8Lead) continue;
    for (const auto& [second, letter] : kLetters) {
      if (name[i + 1] != second) continue;
      name[i] = letter;
      std::copy(name.begin() + static_cast<long>(i) + 2, name.end(), name.begin() + static_cast<long>(i) + 1);
      name.back() = 0;
      break;
    }
  }
}

std::string CmdModePickFirstName(unsigned number) {
  return NameText(Pick(kFirstNames, std::size(kFirstNames), number));
}

std::string CmdModePickSurname(unsigned number) {
  return NameText(Pick(kSurnames, std::size(kSurnames), number));
}

std::string NameText(const GeneratedName& name) {
  const auto end = std::find(name.begin(), name.end(), 0);
  return {name.begin(), end};
}

}  // namespace console
