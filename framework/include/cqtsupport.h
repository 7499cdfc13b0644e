#pragma once

// Base of framework objects that can fail while being constructed: a derived
// class sets a non-zero construction error to say it cannot work.
class CQTSupport
{
public:
    CQTSupport() = default;
    virtual ~CQTSupport() = default;

    int constructionError() const { return m_constructionError; }

protected:
    void setConstructionError(int code) { m_constructionError = code; }

private:
    int m_constructionError = 0;
};
