#pragma once

#include <QList>
#include <QMutex>
#include <QRecursiveMutex>

#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "cqtsupport.h"

// Registers every framework singleton in one process-wide list while it lives.
class CQTAbstractSingleton
{
public:
    CQTAbstractSingleton();
    virtual ~CQTAbstractSingleton();

    static QList<CQTAbstractSingleton*> registeredSingletons();

protected:
    // Serialises the creation of every singleton of the process.
    static QRecursiveMutex& creationMutex();
    // Reports a fatal singleton error and ends the process.
    [[noreturn]] static void fatal(const char* message);
    static std::string readableTypeName(const std::type_info& type);
};

// The process-wide instance of class T, created on first use.
template <class T> class CQTSingleton : public CQTAbstractSingleton
{
public:
    static T* instance();
    // The instance if it exists, without creating it.
    static T* existingInstance() { return s_instance; }

protected:
    CQTSingleton() = default;
    ~CQTSingleton() override
    {
        s_instance = nullptr;
        s_creating = false;
    }

private:
    static inline T* s_instance = nullptr;
    static inline bool s_creating = false;
};

template <class T> T* CQTSingleton<T>::instance()
{
    QMutexLocker lock(&creationMutex());
    if (s_instance)
        return s_instance;
    if (s_creating) {
        fatal("Unpermitted recursion.");
        return nullptr;
    }
    s_creating = true;
    T* object = new (std::nothrow) T;
    bool failed = !object;
    if constexpr (std::is_base_of_v<CQTSupport, T>) {
        if (object && object->constructionError() != 0)
            failed = true;
    }
    if (failed) {
        delete object;
        s_creating = false;
        const std::string name = readableTypeName(typeid(T));
        const std::string text = std::string("Cannot create '") + name + "' object.";
        fatal(text.c_str());
        return nullptr;
    }
    s_instance = object;
    s_creating = false;
    return s_instance;
}
