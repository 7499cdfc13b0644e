#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <typeinfo>

class CQTAbstractSerializer;
class QVariant;

// Whether a preference is kept in the user's INI file.
enum StorageMode : std::int32_t
{
    StorageNone = 0,
    StoragePlain = 1,
};

// One row of a preference table: where the value lives, its type, default and key.
struct PreferenceDesc
{
    void* value;
    char typeName[16];
    char defaultText[260];
    QString key;
    std::int32_t storage;
};

// Applies defaults, debug.ini and command-line overrides to a table of typed
// preferences, loads the stored ones and writes changed ones back.
class CQTBaseConfigMgr : public QObject
{
    Q_OBJECT

public:
    explicit CQTBaseConfigMgr(PreferenceDesc* table, QObject* parent = nullptr);
    ~CQTBaseConfigMgr() override;

    // 0 on success, -1 when the stored preferences cannot be read.
    virtual int initialize();
    virtual void cleanup();
    virtual CQTAbstractSerializer* serializer();
    virtual void applyStartupValues();
    virtual void applyDefaults();
    virtual int loadStored();
    virtual int afterLoad();
    virtual QString customIniPath();
    virtual void applyDebugIni();
    virtual void parseCommandLine();
    // Writes the preference held at this address to the INI file.
    virtual void storeValue(void* value);
    virtual void setStringFromText(void* value, const char* text);
    virtual void setIntFromText(void* value, const char* text, bool isBool);
    virtual void setFloatFromText(void* value, const char* text);
    virtual int preferenceCount() const = 0;

    // Where debug.ini is looked for.
    static QString debugIniPath();

protected:
    // Assigns a value read from a file by the row's type; warns on a mismatch.
    void assignFromVariant(int row, const QVariant& value);

    PreferenceDesc* m_table;
    QMap<QString, int> nameIndex;
    QMap<const void*, int> valueIndex;
    std::unique_ptr<CQTAbstractSerializer> m_serializer;
};

// The preference type names as the compiler's run-time type information spells them.
QString readableTypeName(const std::type_info& type);
