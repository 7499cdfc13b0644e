#include "cqtbaseconfigmgr.h"

#include "xrl_version.h"

#include "cqtlog.h"
#include "iniserializer.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

namespace {

const char kLocation[] = "src\\cqtbaseconfigmgr";
// Loading and saving both use this section and group, so changing either name leaves preferences
// that are already stored unread.
const char kSection[] = "config";
const char kGroup[] = "main";

const char kOrganizationName[] = "Norvane";
const char kOrganizationDomain[] = "Norvane Ltd.";
const char kApplicationName[] = "XRL Configuration Tool";
const char kApplicationVersion[] = XRL_VERSION;

// The match is exact and case-sensitive: a row typed "Int" fits no branch and its variable is left
// alone.
bool isType(const PreferenceDesc& row, const char* name)
{
    return std::strcmp(row.typeName, name) == 0;
}

} // namespace

QString readableTypeName(const std::type_info& type)
{
    // __cxa_demangle returns a malloc'd buffer, so the name is copied into the QString before
    // free. If demangling fails, the raw type name is used.
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return name;
}

// Keeps the pointer without copying the rows, so the table must outlive the manager. Nothing is
// read from it until initialize.
CQTBaseConfigMgr::CQTBaseConfigMgr(PreferenceDesc* table, QObject* parent) : QObject(parent), m_table(table)
{
}

CQTBaseConfigMgr::~CQTBaseConfigMgr()
{
    // The manager lives until the process ends, and so, for the rest of the
    // program, does its serializer: the INI file's backup stays beside it
    // after exit. (Removing it here would also remove the backup of an
    // instance that started meanwhile.)
    if (auto* ini = dynamic_cast<INISerializer*>(m_serializer.get()))
        ini->setKeepBackup(true);
}

// Returns -1 if the stored file could not be loaded, yet still finishes, leaving the startup
// values in force and a serializer ready for saving.
int CQTBaseConfigMgr::initialize()
{
    // These names must be set before the serializer is made, because the default INI file is
    // located by organization and application name.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));

    applyStartupValues();

    // A second initialize starts from a fresh serializer on the same file.
    m_serializer.reset();
    const QString iniPath = customIniPath();
    if (iniPath.isEmpty())
        m_serializer = std::make_unique<INISerializer>();
    else
        m_serializer = std::make_unique<INISerializer>(iniPath);

    const int result = loadStored();
    afterLoad();
    m_serializer->sync();
    CQTLog::instance()->logInfo(kLocation, __LINE__, "", "Config Manager initialized...");
    return result;
}

// Syncs before dropping the serializer. From then on storeValue writes nothing until initialize
// runs again.
void CQTBaseConfigMgr::cleanup()
{
    if (m_serializer) {
        m_serializer->sync();
        m_serializer.reset();
    }
    CQTLog::instance()->logInfo(kLocation, __LINE__, "", "Config Manager cleaned up...");
}

// The manager keeps ownership. The pointer is null before initialize, and one obtained earlier
// dangles after cleanup or a second initialize.
CQTAbstractSerializer* CQTBaseConfigMgr::serializer()
{
    return m_serializer.get();
}

void CQTBaseConfigMgr::applyStartupValues()
{
    applyDefaults();
    applyDebugIni();
    parseCommandLine();
}

void CQTBaseConfigMgr::applyDefaults()
{
    const int count = preferenceCount();
    for (int i = 0; i < count; ++i) {
        PreferenceDesc& row = m_table[i];
        nameIndex.insert(row.key, i);
        valueIndex.insert(row.value, i);
        // An enum is filled as a 32-bit integer, like an int. This default is its only source
        // here, since both INI steps pass enum rows by.
        if (isType(row, "QString"))
            setStringFromText(row.value, row.defaultText);
        else if (isType(row, "bool"))
            setIntFromText(row.value, row.defaultText, true);
        else if (isType(row, "int") || isType(row, "enum"))
            setIntFromText(row.value, row.defaultText, false);
        else if (isType(row, "float"))
            setFloatFromText(row.value, row.defaultText);
    }
}

// The serializer hands back parallel lists of keys and heap-allocated values. This method owns the
// values and frees them on success and on failure.
int CQTBaseConfigMgr::loadStored()
{
    if (!m_serializer)
        return 0;
    QStringList keys;
    QList<QVariant*> values;
    if (m_serializer->load(QString::fromLatin1(kSection), QString::fromLatin1(kGroup), keys, values) != 0) {
        qDeleteAll(values);
        return -1;
    }
    for (int i = 0; i < keys.size() && i < values.size(); ++i) {
        const auto found = nameIndex.constFind(keys.at(i));
        if (found == nameIndex.constEnd())
            continue;
        const PreferenceDesc& row = m_table[found.value()];
        // Rows without storage keep their startup value even if the file holds their key.
        if (row.storage == StorageNone || isType(row, "enum"))
            continue;
        assignFromVariant(found.value(), *values.at(i));
    }
    qDeleteAll(values);
    return 0;
}

int CQTBaseConfigMgr::afterLoad()
{
    return 0;
}

// An empty path selects the user's default INI file.
QString CQTBaseConfigMgr::customIniPath()
{
    return QString();
}

QString CQTBaseConfigMgr::debugIniPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/debug.ini");
}

// A missing file yields no keys and changes nothing. Keys must match the table in full: QSettings
// reports an entry "b" under [a] as "a/b". Unlike the stored file, debug.ini may also set rows
// without storage.
void CQTBaseConfigMgr::applyDebugIni()
{
    QSettings debugIni(debugIniPath(), QSettings::IniFormat);
    const QStringList keys = debugIni.allKeys();
    for (const QString& key : keys) {
        const auto found = nameIndex.constFind(key);
        if (found == nameIndex.constEnd())
            continue;
        assignFromVariant(found.value(), debugIni.value(key));
    }
}

void CQTBaseConfigMgr::assignFromVariant(int row, const QVariant& value)
{
    PreferenceDesc& desc = m_table[row];
    if (!desc.value)
        return;
    QString requested;
    bool ok = false;
    if (isType(desc, "QString")) {
        QVariant text = value;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        ok = text.convert(QMetaType::fromType<QString>());
#else
        ok = text.convert(QMetaType::QString);
#endif
        if (ok)
            *static_cast<QString*>(desc.value) = text.toString();
        else
            requested = readableTypeName(typeid(QString));
    } else if (isType(desc, "bool") || isType(desc, "int")) {
        const int number = value.toInt(&ok);
        if (ok) {
            if (isType(desc, "bool"))
                *static_cast<bool*>(desc.value) = number != 0;
            else
                *static_cast<std::int32_t*>(desc.value) = number;
        } else {
            requested = readableTypeName(typeid(int));
        }
    } else if (isType(desc, "float")) {
        const float number = value.toFloat(&ok);
        if (ok)
            *static_cast<float*>(desc.value) = number;
        else
            requested = readableTypeName(typeid(float));
    } else {
        return;
    }
    if (!ok) {
        CQTLog::instance()->logWarning(
            kLocation, __LINE__, "",
            "Type mismatch for preference '%s'. Requested type is %s, actual type is %s. Using "
            "default value.",
            desc.key.toLocal8Bit().constData(), requested.toLocal8Bit().constData(),
            value.typeName() ? value.typeName() : "invalid");
    }
}

void CQTBaseConfigMgr::parseCommandLine() {}

// Takes the address of the preference variable itself, not of a copy, because the row is found by
// that address. An address outside the table is ignored.
void CQTBaseConfigMgr::storeValue(void* value)
{
    const auto found = valueIndex.constFind(value);
    if (found == valueIndex.constEnd())
        return;
    const PreferenceDesc& row = m_table[found.value()];
    if (row.storage == StorageNone)
        return;
    // A bool is stored as 1 or 0 so that toInt can read it back at the next load. An enum row
    // leaves this variant invalid, so nothing is saved for it.
    QVariant stored;
    if (isType(row, "QString"))
        stored = *static_cast<const QString*>(row.value);
    else if (isType(row, "bool"))
        stored = int(*static_cast<const bool*>(row.value) ? 1 : 0);
    else if (isType(row, "int"))
        stored = int(*static_cast<const std::int32_t*>(row.value));
    else if (isType(row, "float"))
        stored = *static_cast<const float*>(row.value);
    if (!m_serializer)
        return;
    if (stored.isValid())
        m_serializer->save(QString::fromLatin1(kSection), QString::fromLatin1(kGroup), row.key, stored);
    m_serializer->sync();
}

void CQTBaseConfigMgr::setStringFromText(void* value, const char* text)
{
    if (value)
        *static_cast<QString*>(value) = QString::fromLocal8Bit(text);
}

// The text must not be null. atoi gives 0 for text that does not start with a number, so a bool
// default has to be written "1", as "true" would give false.
void CQTBaseConfigMgr::setIntFromText(void* value, const char* text, bool isBool)
{
    if (!value)
        return;
    const int number = std::atoi(text);
    if (isBool)
        *static_cast<bool*>(value) = number != 0;
    else
        *static_cast<std::int32_t*>(value) = number;
}

void CQTBaseConfigMgr::setFloatFromText(void* value, const char* text)
{
    if (value)
        *static_cast<float*>(value) = float(std::atof(text));
}
