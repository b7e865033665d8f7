#pragma once

class QLineEdit;

// Makes `edit` a password field that shows each character as "*", as the
// settings page of the original did, whatever the desktop style draws.
void showPasswordAsStars(QLineEdit *edit);
