#pragma once

#include <QString>

// A connection password as the secret store keeps it: with the unit address
// it was entered for, so that an address changed in the settings file does
// not take the password to another host. Entries written by older versions
// hold the bare password.
class CMBoundSecret
{
public:
    // Starts every bound entry: "kxm9viewer-address:<address>\n<password>",
    // the address percent-encoded so that it holds no line break.
    static const QString PREFIX;

    static QString Encode(const QString& address, const QString& password);
    // True when stored names an address; otherwise the whole text is the
    // password (an entry of an older version, or one not written by us).
    static bool Decode(const QString& stored, QString* address, QString* password);
};
