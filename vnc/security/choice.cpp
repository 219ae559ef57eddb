// The choice of a security type: which rows a session may use, and which row or type a list
// the server offers gives it. Every rule reads the table's rows; no type is known here by its
// number.
#include "security/choice.h"

#include "core/internal.h"
#include "core/log.h"
#include "io/bytes.h"
#include "rfbproto.h"
#include "security/knownhosts.h"
#include "security/security.h"
#include "security/tls.h"

#include <cstdio>
#include <cstring>
#include <string>

// Number i of an offer.
static uint32_t offered(const VncOffer *offer, int i) {
    const uint8_t *at = offer->numbers + size_t(offer->size) * size_t(i);
    return offer->size == kVeNCryptSubtypeSize ? getU32(at) : at[0];
}

static bool offers(const VncOffer *offer, uint32_t number) {
    for (int i = 0; i < offer->count; i++)
        if (offered(offer, i) == number)
            return true;
    return false;
}

static bool wanted(const VncSecurityChoice *choice, const VncSecurityType *row) {
    for (int i = 0; i < choice->count; i++)
        if (choice->wanted[i] == row)
            return true;
    return false;
}

bool vncChoiceAllows(const VncSecurityChoice *choice, const VncSecurityType *row) {
    return wanted(choice, row) || (choice->clearAfter && vncInTheClear(row));
}

const VncSecurityType *vncFirstInTheClear(const VncOffer *offer) {
    bool subtypes = offer->size == kVeNCryptSubtypeSize;
    for (int i = 0; i < offer->count; i++) {
        uint32_t number = offered(offer, i);
        for (int j = 0; j < kVncSecurityTypeCount; j++) {
            const VncSecurityType *row = &kVncSecurityTypes[j];
            if (vncInTheClear(row) && (subtypes ? row->subtype : uint32_t(row->number)) == number)
                return row;
        }
    }
    return nullptr;
}

const VncSecurityType *vncChooseOffered(const VncSecurityChoice *choice, const VncOffer *offer) {
    for (int i = 0; i < choice->count; i++) {
        const VncSecurityType *row = choice->wanted[i];
        if (row->subtype != 0 && offers(offer, row->subtype))
            return row;
    }
    return choice->clearAfter ? vncFirstInTheClear(offer) : nullptr;
}

// The type to answer a list of types with for row: its own number when the list has it,
// else, for a row that a carrier lists among its subtypes, the carrier's number. 0 when the
// list reaches it by neither.
static uint8_t typeFor(const VncSecurityType *row, const VncOffer *offer) {
    if (offers(offer, row->number))
        return row->number;
    if (row->subtype != 0)
        for (int i = 0; i < kVncSecurityTypeCount; i++)
            if (kVncSecurityTypes[i].carry != nullptr && offers(offer, kVncSecurityTypes[i].number))
                return kVncSecurityTypes[i].number;
    return 0;
}

uint8_t vncChooseType(const VncSecurityChoice *choice, const VncOffer *offer) {
    for (int i = 0; i < choice->count; i++)
        if (uint8_t type = typeFor(choice->wanted[i], offer))
            return type;
    if (!choice->clearAfter)
        return 0;
    if (const VncSecurityType *row = vncFirstInTheClear(offer))
        return row->number;
    return offer->count > 0 ? uint8_t(offered(offer, offer->count - 1)) : 0;
}

// A list's words' rows in its order, each once. 0 at a word that names no type, with the
// word in unknown.
static int parseList(const char *list, VncSecurityChoice *choice, char *unknown, size_t size) {
    choice->count = 0;
    for (const char *word = list;; word++) {
        size_t length = strcspn(word, ",");
        const VncSecurityType *row = vncFindSecurityWord(word, length);
        if (row == nullptr) {
            if (unknown != nullptr && size > 0)
                snprintf(unknown, size, "%.*s", int(length), word);
            return 0;
        }
        if (!wanted(choice, row) && choice->count < kVncMostSecurityTypes)
            choice->wanted[choice->count++] = row;
        word += length;
        if (*word == '\0')
            return 1;
    }
}

int vncCheckSecurityList(const char *list, char *unknown, size_t size) {
    // A list as a user gives it names at least one type.
    VncSecurityChoice choice;
    return parseList(list != nullptr && *list != '\0' ? list : ",", &choice, unknown, size);
}

// The rows of the flags, in the table's order.
static void takeRows(VncSecurityChoice *choice, unsigned flags) {
    choice->count = 0;
    for (int i = 0; i < kVncSecurityTypeCount; i++)
        if ((kVncSecurityTypes[i].flags & flags) == flags && choice->count < kVncMostSecurityTypes)
            choice->wanted[choice->count++] = &kVncSecurityTypes[i];
}

int vncMakeSecurityChoice(VncSession *session, const VncConnectSettings *settings,
                          VncSecurityChoice *choice) {
    choice->clearAfter = false;
    snprintf(choice->refusal, sizeof choice->refusal, "Security: Invalid.\n");
    if (settings->securityList != nullptr && *settings->securityList != '\0') {
        char unknown[64];
        if (parseList(settings->securityList, choice, unknown, sizeof unknown))
            return 1;
        vncFailOpen(session, kVncFailSecurity, "Unknown security type \"%s\".\n", unknown);
        return 0;
    }
    const char *trusted = nullptr;
    char file[384] = "";
    if (settings->caFile != nullptr) {
        trusted = "-x509ca is given";
    } else if (settings->knownHostsFile != nullptr) {
        char error[512];
        int line = 0;
        VncKnownHost known = vncLookUpKnownHost(settings->knownHostsFile, vncKnownHostKey(settings), nullptr,
                                                &line, error, sizeof error);
        if (known == kVncHostUnreadable) {
            vncRefuseCertificate(session, settings, error);
            return 0;
        }
        if (known == kVncHostKnown) {
            snprintf(file, sizeof file, "it is trusted in %s", settings->knownHostsFile);
            trusted = file;
        }
    }
    if (trusted != nullptr) {
        takeRows(choice, kVncSecurityChecksCertificate);
        char place[kVncPlaceSize];
        vncServerPlace(settings, place, sizeof place);
        snprintf(choice->refusal, sizeof choice->refusal,
                 "Security: %s must show its certificate (%s), but the server offers none.\n", place,
                 trusted);
        return 1;
    }
    takeRows(choice, kVncSecurityPreferred);
    choice->clearAfter = true;
    return 1;
}

int vncReconnectSecurity(const VncSession *session, const char *securityList, char *list, size_t size) {
    const VncSecurityType *row = session->internals != nullptr ? session->internals->securityRow : nullptr;
    if (row == nullptr || size == 0)
        return 0;
    // The types that check a certificate that the run allows: its list's, or all of them.
    VncSecurityChoice choice;
    if (securityList == nullptr || *securityList == '\0' || !parseList(securityList, &choice, nullptr, 0))
        takeRows(&choice, kVncSecurityChecksCertificate);
    std::string words;
    if (!(row->flags & kVncSecurityChecksCertificate))
        for (int i = 0; i < choice.count; i++)
            if (choice.wanted[i]->flags & kVncSecurityChecksCertificate)
                words += std::string(choice.wanted[i]->word) + ",";
    words += row->word;
    return snprintf(list, size, "%s", words.c_str()) < int(size);
}
