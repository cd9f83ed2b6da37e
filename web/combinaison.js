/* Reads a key combination from a keydown event, for the shortcut field of the settings page. */
(() => {
  'use strict';

  // A modifier pressed alone is only the start of a combination.
  const MODIFICATEUR = /^(?:Control|Alt|Shift|Meta|Fn|AltGraph|CapsLock)/;
  const LETTRE = /^\p{L}$/u;

  const unCaractere = (texte) => [...texte].length === 1;

  // Option and Shift change the character a key produces (Option with C gives ç), so the name
  // comes from the physical key wherever the browser lets us see it.
  function nomDe(e, noms, dispositionDuClavier) {
    const code = String(e.code ?? '');
    const touche = String(e.key ?? '');
    if (noms && Object.hasOwn(noms, code)) {
      return noms[code];
    }
    const chiffre = /^Digit(\d)$/.exec(code);
    if (chiffre) {
      return chiffre[1];
    }
    const base = dispositionDuClavier?.get?.(code);
    if (typeof base === 'string' && base !== '') {
      return base.toUpperCase();
    }
    if (!e.altKey && unCaractere(touche) && LETTRE.test(touche)) {
      return touche.toUpperCase();
    }
    if (e.keyCode >= 65 && e.keyCode <= 90) {
      return String.fromCharCode(e.keyCode);
    }
    if (touche === 'Dead' || touche === 'Unidentified') {
      return code.replace(/^Key/, '');
    }
    return unCaractere(touche) ? touche.toUpperCase() : touche;
  }

  function lireCombinaison(e, noms, dispositionDuClavier) {
    if (MODIFICATEUR.test(String(e.key ?? ''))) {
      return null;
    }
    return {
      code: e.code,
      affichage: nomDe(e, noms, dispositionDuClavier),
      modificateurs: { ctrl: !!e.ctrlKey, alt: !!e.altKey, maj: !!e.shiftKey, meta: !!e.metaKey },
    };
  }

  window.lireCombinaison = lireCombinaison;
  window.nomDe = nomDe;
})();
