#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QStandardItem;

namespace Ui {
class dlgWLRuleEdit;
}

// Editor of one rule: validated field entry, wildcards for empty fields and,
// for a white-list rule, the channels the rule maps to.
class WLRuleEditDialog : public QDialog
{
    Q_OBJECT

public:
    // A new rule; channelCount 0 (black list) shows no channel boxes.
    explicit WLRuleEditDialog(int channelCount, QWidget* parent = nullptr);
    // An existing rule: seven field texts then the description, and its channel flags.
    WLRuleEditDialog(const QStringList& texts, const QList<bool>& flags, QWidget* parent = nullptr);
    ~WLRuleEditDialog() override;

    // The accepted rule as one table row; the caller's model takes the items.
    QList<QStandardItem*> ruleItems() const;

private slots:
    void onButtonBoxClicked(QAbstractButton* button);

private:
    void setup(int channelCount);
    bool checkAndCollect();

    std::unique_ptr<Ui::dlgWLRuleEdit> ui;
    QList<QLineEdit*> m_valueFields;
    QList<QCheckBox*> m_channelBoxes;
    QStringList m_texts;
    QList<bool> m_flags;
};
