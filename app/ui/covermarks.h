#pragma once

#include <QObject>

class RuleTableModel;

// Keeps the marks of the rules another rule covers
// (policy::coverFindings) on a white list and a black list shown together:
// judged again after every change of either list or of the channel count.
class CoverMarks : public QObject
{
    Q_OBJECT

public:
    CoverMarks(RuleTableModel* whiteList, RuleTableModel* blackList, QObject* parent = nullptr);

    // Judges the lists as they are now and marks their rules.
    void update();

private:
    void watch(RuleTableModel* model);

    RuleTableModel* m_white;
    RuleTableModel* m_black;
};
