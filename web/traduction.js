/* The translator of both pages, after the LANGUE and TEXTES the server writes before it (/langue.js).
   ES5: the tablet page also runs on old tablets. */
(function () {
  'use strict';
  var propre = Object.prototype.hasOwnProperty;
  // Own members only, so that names such as "constructor" are never taken for entries.
  function entree(texte) {
    return propre.call(window.TEXTES, texte) ? window.TEXTES[texte] : undefined;
  }
  window.traduire = function (texte, valeur) {
    var t = entree(texte) || texte;
    if (valeur === undefined) return t;
    return t.replace('{}', function () { return valeur; });
  };
  function parcourir(noeud) {
    var enfants = noeud.childNodes;
    for (var i = 0; i < enfants.length; i++) {
      var n = enfants[i];
      if (n.nodeType === 3) {
        var nu = n.nodeValue.trim();
        var traduit = entree(nu);
        if (traduit) n.nodeValue = n.nodeValue.replace(nu, function () { return traduit; });
      } else if (n.nodeType === 1 && n.nodeName !== 'SCRIPT') {
        parcourir(n);
      }
    }
  }
  document.documentElement.lang = window.LANGUE;
  parcourir(document.documentElement);
})();
