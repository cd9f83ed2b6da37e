/* The tablet page. ES5 only: it also runs on Safari of iOS 9 and old Android browsers. */
(function () {
  'use strict';

  var COLONNES = 4;
  var RANGS = 3;
  var MARGE = 12;
  var APPUI_LONG = 700;
  var SVG = 'http://www.w3.org/2000/svg';
  var PAS_DE_REPONSE = 'The computer did not answer. Try again.';
  var CONSIGNE = 'Type the code shown in the Quillmarsh settings on your computer.';
  var PAGE_VIDE = 'No keys on this page yet. Add them in the settings on the computer.';
  var VIBRATION = 15;

  var tr = window.traduire;

  var JOURS = [tr('Sunday'), tr('Monday'), tr('Tuesday'), tr('Wednesday'), tr('Thursday'),
    tr('Friday'), tr('Saturday')];
  var MOIS = [tr('January'), tr('February'), tr('March'), tr('April'), tr('May'), tr('June'),
    tr('July'), tr('August'), tr('September'), tr('October'), tr('November'), tr('December')];

  var ICONES = {
    plus: 'M3 9v6h4l5 5V4L7 9zM18 8h-2v3h-3v2h3v3h2v-3h3v-2h-3z',
    moins: 'M3 9v6h4l5 5V4L7 9zM13 11v2h8v-2z',
    muet: 'M3 9v6h4l5 5V4L7 9zM21 9.400L19.600 8 17.500 10.100 15.400 8 14 9.400l2.100 2.100-2.100 ' +
      '2.100 1.400 1.400 2.100-2.100 2.100 2.100 1.400-1.400-2.100-2.100z',
    lecture: 'M3 5v14l10-7zM15 5h2.500v14H15zM19 5h2.500v14H19z',
    suivant: 'M5 5v14l11-7zM17 5h3v14h-3z',
    precedent: 'M19 5v14L8 12zM4 5h3v14H4z'
  };

  var jeton = lireJeton();
  var etat = null;
  var recuLe = 0;
  var page = 0;
  var echecs = 0;
  var code = '';
  var minuterieMessage = null;
  var dernierToucher = 0;
  // Set while the pairing request runs, so that Clear cannot start a second one.
  var appairageEnCours = false;
  // Presses sent and not answered yet, and the buttons drawn, both by "k" and the key id (never
  // a name of Object's own): a redraw while a press runs must keep it looking pressed.
  var enAttente = {};
  var boutons = {};
  // Keeping the screen on: wanted by the view, and what holds it now.
  var eveil = { voulu: false, verrou: null, demande: false, sansVerrou: false, video: null };

  function $(id) {
    return document.getElementById(id);
  }

  function oterClasse(el, nom) {
    el.className = el.className.replace(new RegExp('(^|\\s)' + nom + '(?=\\s|$)', 'g'), '')
      .replace(/^\s+/, '');
  }

  function montrer(id, oui) {
    var el = $(id);
    oterClasse(el, 'cache');
    if (!oui) {
      el.className += ' cache';
    }
  }

  function ecrireTexte(el, texte) {
    el.textContent = texte;
  }

  function vider(el) {
    while (el.firstChild) {
      el.removeChild(el.firstChild);
    }
  }

  function ajouter(parent, balise, classe, texte) {
    var el = document.createElement(balise);
    if (classe) {
      el.className = classe;
    }
    if (texte !== undefined && texte !== null && texte !== '') {
      el.appendChild(document.createTextNode(String(texte)));
    }
    parent.appendChild(el);
    return el;
  }

  function lireJeton() {
    var j = '';
    try {
      j = window.localStorage.getItem('jeton') || '';
    } catch (e) {
      j = '';
    }
    if (j) {
      return j;
    }
    var m = /(?:^|; )jeton=([^;]*)/.exec(document.cookie || '');
    return m ? m[1] : '';
  }

  // The cookie is only a stand-in for browsers that refuse localStorage (private browsing in
  // old Safari): cookies ignore ports, so other programs on the same computer could read it.
  function garderJeton(j) {
    var stocke = false;
    jeton = j;
    try {
      if (j) {
        window.localStorage.setItem('jeton', j);
        stocke = window.localStorage.getItem('jeton') === j;
      } else {
        window.localStorage.removeItem('jeton');
      }
    } catch (e) {
      stocke = false;
    }
    if (j && !stocke) {
      document.cookie = 'jeton=' + j + '; path=/; max-age=31536000; samesite=strict';
    } else {
      document.cookie = 'jeton=; path=/; max-age=0';
    }
  }

  function appeler(methode, url, corps, delai, suite) {
    var xhr = new XMLHttpRequest();
    // Old Android browsers have no request time-out of their own.
    var sansDelai = !('timeout' in xhr);
    var termine = false;
    var secours = null;

    function finir() {
      var statut = 0;
      var reponse = null;
      if (termine) {
        return;
      }
      termine = true;
      if (secours) {
        clearTimeout(secours);
      }
      try {
        statut = xhr.status || 0;
      } catch (e) {
        statut = 0;
      }
      try {
        reponse = JSON.parse(xhr.responseText);
      } catch (e2) {
        reponse = null;
      }
      if (!reponse || typeof reponse !== 'object') {
        reponse = {};
      }
      suite(statut, reponse);
    }

    try {
      xhr.open(methode, url, true);
      xhr.timeout = delai;
      xhr.onreadystatechange = function () {
        if (xhr.readyState === 4) {
          finir();
        }
      };
      xhr.ontimeout = finir;
      xhr.onerror = finir;
      xhr.setRequestHeader('X-Jeton', jeton);
      if (corps) {
        xhr.setRequestHeader('Content-Type', 'application/json');
        xhr.send(JSON.stringify(corps));
      } else {
        xhr.send();
      }
    } catch (e) {
      setTimeout(finir, 0);
      return;
    }
    if (sansDelai) {
      secours = setTimeout(function () {
        try {
          xhr.abort();
        } catch (e) {
          // The abort only hurries the end along.
        }
        finir();
      }, delai);
    }
  }

  function erreurDe(reponse) {
    return typeof reponse.erreur === 'string' && reponse.erreur ? reponse.erreur : tr(PAS_DE_REPONSE);
  }

  function suivre() {
    var version;
    if (!jeton) {
      associer();
      return;
    }
    version = etat && echecs === 0 ? etat.version : 0;
    appeler('GET', '/api/etat?version=' + version, null, 30000, function (statut, vue) {
      if (statut === 200) {
        if (vue.langue !== window.LANGUE) {
          window.location.reload();
          return;
        }
        etat = vue;
        recuLe = Date.now();
        echecs = 0;
        montrer('veille', false);
        montrer('appairage', false);
        dessiner();
        garderEveil(vue.ecran_allume === true);
        suivre();
      } else if (statut === 401) {
        garderJeton('');
        etat = null;
        garderEveil(false);
        associer();
      } else {
        echecs += 1;
        if (echecs > 1) {
          horloge();
          montrer('veille', true);
        }
        setTimeout(suivre, echecs > 1 ? 3000 : 500);
      }
    });
  }

  // The message takes a strip at the top and the deck is drawn below it, so that it never
  // hides a key or a tab.
  function dire(texte) {
    ecrireTexte($('message'), texte);
    montrer('message', true);
    if (minuterieMessage) {
      clearTimeout(minuterieMessage);
    }
    minuterieMessage = setTimeout(taire, 6000);
    dessiner();
  }

  function taire() {
    if (minuterieMessage) {
      clearTimeout(minuterieMessage);
      minuterieMessage = null;
    }
    if (!/(^|\s)cache(\s|$)/.test($('message').className)) {
      montrer('message', false);
      dessiner();
    }
  }

  // Height taken by the message at the top of the deck, gap included.
  function hauteurMessage() {
    var message = $('message');
    if (/(^|\s)cache(\s|$)/.test(message.className)) {
      return 0;
    }
    return message.offsetHeight + MARGE;
  }

  function deuxChiffres(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function duree(ms) {
    var s = Math.ceil(ms / 1000);
    var heures = Math.floor(s / 3600);
    var minutes = Math.floor((s % 3600) / 60);
    var secondes = s % 60;
    if (heures > 0) {
      return heures + ':' + deuxChiffres(minutes) + ':' + deuxChiffres(secondes);
    }
    return minutes + ':' + deuxChiffres(secondes);
  }

  function reste(t) {
    var r = Number(t.reste) || 0;
    if (t.phase === 'marche') {
      r -= Date.now() - recuLe;
    }
    return Math.max(0, r);
  }

  function pageCourante() {
    return etat && etat.pages && etat.pages[page] ? etat.pages[page] : null;
  }

  function dessiner() {
    var plusieurs, L, H, haut, colonnes, rangs, l, h, plateau, onglets, touches, i, vide;
    if (!etat || !etat.pages || !etat.pages.length) {
      return;
    }
    if (page > etat.pages.length - 1) {
      page = etat.pages.length - 1;
    }
    plusieurs = etat.pages.length > 1;
    haut = hauteurMessage();
    L = window.innerWidth;
    H = window.innerHeight - haut - (plusieurs ? 56 : 0);
    colonnes = L >= H + haut ? COLONNES : RANGS;
    rangs = L >= H + haut ? RANGS : COLONNES;
    l = (L - MARGE * (colonnes + 1)) / colonnes;
    h = (H - MARGE * (rangs + 1)) / rangs;

    plateau = $('plateau');
    vider(plateau);
    boutons = {};
    touches = etat.pages[page].touches || [];
    for (i = 0; i < touches.length; i++) {
      dessinerTouche(plateau, touches[i], colonnes, l, h, haut);
    }
    if (!touches.length) {
      vide = ajouter(plateau, 'p', 'vide', tr(PAGE_VIDE));
      vide.style.top = (haut + H / 2) + 'px';
    }

    onglets = $('onglets');
    vider(onglets);
    if (plusieurs) {
      for (i = 0; i < etat.pages.length; i++) {
        dessinerOnglet(i);
      }
    }
    // An empty bar would still catch the touches meant for the bottom row.
    montrer('onglets', plusieurs);
  }

  function dessinerOnglet(i) {
    var bouton = ajouter($('onglets'), 'button', i === page ? 'actif' : '', etat.pages[i].nom);
    bouton.addEventListener('click', function () {
      page = i;
      dessiner();
    }, false);
  }

  function dessinerIcone(parent, chemin, c) {
    var svg = document.createElementNS(SVG, 'svg');
    var trace = document.createElementNS(SVG, 'path');
    svg.setAttribute('class', 'icone');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', String(c));
    svg.setAttribute('height', String(c));
    svg.setAttribute('aria-hidden', 'true');
    trace.setAttribute('d', chemin);
    svg.appendChild(trace);
    parent.appendChild(svg);
  }

  // Only a picture name as the server makes them (its bytes' SHA-256) goes into the style.
  function nomImage(nom) {
    return typeof nom === 'string' && /^[0-9a-f]{64}$/.test(nom) ? nom : '';
  }

  // A box of fixed height with the picture as its background, scaled to fit with its aspect
  // kept: no jump while it loads, and old Safari has no object-fit. The same address every
  // time, so the browser's cache serves each picture once.
  function dessinerImage(parent, nom, l, h, avecValeur) {
    var boite = ajouter(parent, 'span', 'image', '');
    var haut = Math.floor(Math.max(0, Math.min(h * (avecValeur ? 0.3 : 0.5), l - 16)));
    boite.setAttribute('aria-hidden', 'true');
    boite.style.height = haut + 'px';
    boite.style.backgroundImage = 'url("/images/' + nom + '")';
  }

  function motLePlusLong(texte) {
    var mots = String(texte || '').split(' ');
    var long = 1;
    var i;
    for (i = 0; i < mots.length; i++) {
      if (mots[i].length > long) {
        long = mots[i].length;
      }
    }
    return long;
  }

  // A state text such as "Unavailable" can be longer than every word of the name: it shrinks
  // by the same rule as the name, so that it is never cut by the key's edge.
  function ajouterDetail(contenu, texte, l, taille) {
    var detail = ajouter(contenu, 'span', 'detail', texte);
    var ajustee = Math.max(11, Math.min(taille, (l - 14) / (motLePlusLong(texte) * 0.68)));
    if (ajustee < taille) {
      detail.style.fontSize = ajustee + 'px';
    }
  }

  function dessinerTouche(plateau, t, colonnes, l, h, haut) {
    var place = t.place;
    var image = nomImage(t.image);
    var taille, bouton, contenu, valeur;
    if (typeof place !== 'number' || place < 0 || place > 11 || place % 1 !== 0) {
      return;
    }
    bouton = ajouter(plateau, 'button', 'touche ' + t.couleur, '');
    contenu = ajouter(bouton, 'span', 'contenu', '');

    taille = Math.max(11, Math.min(26, h / 5,
      (l - 14) / (motLePlusLong(t.libelle) * 0.68)));
    if (image) {
      // The picture takes half the height: the name keeps a line or two under it.
      taille = Math.max(11, Math.min(taille, h / 7));
    }
    bouton.style.fontSize = taille + 'px';
    bouton.style.left = (MARGE + (place % colonnes) * (l + MARGE)) + 'px';
    bouton.style.top = (haut + MARGE + Math.floor(place / colonnes) * (h + MARGE)) + 'px';
    bouton.style.width = l + 'px';
    bouton.style.height = h + 'px';

    if (image) {
      dessinerImage(contenu, image, l, h, t.type === 'minuteur' || t.type === 'maison');
    } else if (t.type === 'son' && ICONES.hasOwnProperty(t.commande)) {
      dessinerIcone(contenu, ICONES[t.commande], Math.round(Math.min(48, h / 3)));
    }
    if (t.type === 'minuteur') {
      valeur = ajouter(contenu, 'span', 'valeur', t.phase === 'fini' ? tr('Done') : duree(reste(t)));
      valeur.style.fontSize = Math.min(h / 3.4, l / 4.6) + 'px';
      if (t.phase === 'marche') {
        valeur.setAttribute('data-id', t.id);
      }
      if (t.phase === 'fini') {
        bouton.className += ' finie';
      }
    }
    ajouter(contenu, 'span', 'libelle', t.libelle);
    if (t.type === 'maison') {
      // A device without a known state counts as off, like one reported off.
      if (t.allume !== true) {
        bouton.className += ' eteinte';
      }
      ajouterDetail(contenu, t.valeur, l, taille);
    }
    if (t.type === 'minuteur' && t.phase === 'pause') {
      ajouterDetail(contenu, tr('Paused'), l, taille);
    }

    boutons['k' + t.id] = bouton;
    marquerAttente(t.id);
    ecouter(bouton, function (estLong) {
      enAttente['k' + t.id] = (enAttente['k' + t.id] || 0) + 1;
      marquerAttente(t.id);
      appeler('POST', '/api/appui', { id: t.id, 'long': estLong }, 15000, function (statut, reponse) {
        enAttente['k' + t.id] -= 1;
        marquerAttente(t.id);
        if (statut !== 0) {
          vibrer();
        }
        if (statut !== 200) {
          dire(erreurDe(reponse));
        }
      });
    });
  }

  // A key stays pressed down until the computer answers its press.
  function marquerAttente(id) {
    var bouton = boutons['k' + id];
    if (!bouton) {
      return;
    }
    if (enAttente['k' + id] > 0) {
      bouton.setAttribute('aria-busy', 'true');
    } else {
      bouton.removeAttribute('aria-busy');
    }
  }

  // A short pulse: the computer got the press.
  function vibrer() {
    try {
      if (typeof navigator.vibrate === 'function') {
        navigator.vibrate(VIBRATION);
      }
    } catch (e) {
      // Vibration is a bonus; some browsers refuse it without saying why.
    }
  }

  function battre() {
    var elements, i, j, id, touches;
    horloge();
    if (!etat) {
      return;
    }
    touches = pageCourante() ? pageCourante().touches || [] : [];
    elements = $('plateau').querySelectorAll('[data-id]');
    for (i = 0; i < elements.length; i++) {
      id = elements[i].getAttribute('data-id');
      for (j = 0; j < touches.length; j++) {
        if (touches[j].id === id) {
          ecrireTexte(elements[i], duree(reste(touches[j])));
          break;
        }
      }
    }
  }

  function ecouter(bouton, suite) {
    var debut = 0;
    var x = 0;
    var y = 0;
    var annule = true;

    function relacher() {
      oterClasse(bouton, 'enfoncee');
    }

    function point(e) {
      return (e.targetTouches && e.targetTouches[0]) || (e.changedTouches && e.changedTouches[0]);
    }

    bouton.addEventListener('touchstart', function (e) {
      var p = point(e);
      debut = Date.now();
      x = p ? p.clientX : 0;
      y = p ? p.clientY : 0;
      annule = false;
      bouton.className += ' enfoncee';
    }, false);

    bouton.addEventListener('touchmove', function (e) {
      var p = point(e);
      if (p && (Math.abs(p.clientX - x) > 30 || Math.abs(p.clientY - y) > 30)) {
        annule = true;
        relacher();
      }
    }, false);

    bouton.addEventListener('touchend', function (e) {
      var maintenant = Date.now();
      var valable = !annule;
      e.preventDefault();
      relacher();
      dernierToucher = maintenant;
      annule = true;
      if (valable) {
        suite(maintenant - debut > APPUI_LONG);
      }
    }, false);

    bouton.addEventListener('touchcancel', function () {
      annule = true;
      relacher();
    }, false);

    bouton.addEventListener('click', function () {
      if (Date.now() - dernierToucher > 800) {
        suite(false);
      }
    }, false);
  }

  function associer() {
    montrer('veille', false);
    montrer('appairage', true);
    code = '';
    afficherCode();
  }

  function afficherCode() {
    var chiffres = $('chiffres');
    var i;
    vider(chiffres);
    for (i = 0; i < 6; i++) {
      ajouter(chiffres, 'span', '', code.charAt(i));
    }
  }

  function consigne(texte, erreur) {
    var p = $('consigne');
    ecrireTexte(p, texte);
    p.className = erreur ? 'erreur' : '';
  }

  function chiffre(c) {
    if (code.length >= 6) {
      return;
    }
    // The refusal was about the last code: the next digit starts a new one.
    if ($('consigne').className === 'erreur') {
      consigne(tr(CONSIGNE), false);
    }
    code += c;
    afficherCode();
    if (code.length < 6) {
      return;
    }
    appairageEnCours = true;
    appeler('POST', '/api/appairer', { code: code }, 10000, function (statut, reponse) {
      appairageEnCours = false;
      if (statut === 200 && typeof reponse.jeton === 'string' && reponse.jeton) {
        garderJeton(reponse.jeton);
        suivre();
      } else {
        code = '';
        afficherCode();
        consigne(erreurDe(reponse), true);
      }
    });
  }

  function effacer() {
    if (appairageEnCours) {
      return;
    }
    code = code.slice(0, -1);
    afficherCode();
  }

  function dessinerClavier() {
    var clavier = $('clavier');
    var ordre = '1234567890';
    var i;
    function bouton(c) {
      ecouter(ajouter(clavier, 'button', 'ivoire', c), function () {
        chiffre(c);
      });
    }
    for (i = 0; i < ordre.length; i++) {
      bouton(ordre.charAt(i));
    }
    ecouter(ajouter(clavier, 'button', 'noir efface', tr('Clear')), effacer);
  }

  // Keeping the screen on. The Screen Wake Lock API exists only in secure contexts, so over
  // the home network's plain HTTP it is usually missing: there, a muted inline video that loops
  // does the same on iOS and Android browsers. Browsers drop both when the page is hidden.
  function garderEveil(oui) {
    eveil.voulu = oui;
    if (oui) {
      engager();
    } else {
      relacherEveil();
    }
  }

  function engager() {
    var wakeLock = navigator.wakeLock;
    var demande = null;
    if (!eveil.voulu || document.hidden) {
      return;
    }
    if (wakeLock && typeof wakeLock.request === 'function' && !eveil.sansVerrou) {
      if (eveil.verrou || eveil.demande) {
        return;
      }
      try {
        demande = wakeLock.request('screen');
      } catch (e) {
        demande = null;
      }
      if (!demande || typeof demande.then !== 'function') {
        eveil.sansVerrou = true;
        lancerVideo();
        return;
      }
      eveil.demande = true;
      demande.then(function (verrou) {
        eveil.demande = false;
        if (!eveil.voulu) {
          lacher(verrou);
          return;
        }
        eveil.verrou = verrou;
        verrou.addEventListener('release', function () {
          if (eveil.verrou === verrou) {
            eveil.verrou = null;
          }
        }, false);
      }, function () {
        // Refused (a permissions policy, a battery saver): the video needs no permission.
        eveil.demande = false;
        eveil.sansVerrou = true;
        engager();
      });
      return;
    }
    lancerVideo();
  }

  function lacher(verrou) {
    try {
      verrou.release().then(null, function () {
        // Already released by the browser.
      });
    } catch (e) {
      // Same.
    }
  }

  function lancerVideo() {
    var video = eveil.video;
    var lecture;
    if (!video) {
      video = document.createElement('video');
      // iPhones before iOS 10 play every video full screen, over the deck: worse than sleep.
      if (typeof video.play !== 'function' ||
          (!('playsInline' in video) && /iPhone|iPod/.test(navigator.userAgent))) {
        return;
      }
      video.className = 'eveil';
      // Attributes as well as properties: old WebKit reads only the attributes.
      video.setAttribute('muted', '');
      video.setAttribute('playsinline', '');
      video.setAttribute('webkit-playsinline', '');
      video.setAttribute('loop', '');
      video.setAttribute('aria-hidden', 'true');
      video.muted = true;
      video.loop = true;
      video.src = '/eveil.mp4';
      document.body.appendChild(video);
      eveil.video = video;
    }
    if (!video.paused) {
      return;
    }
    // Without a touch first, most mobile browsers refuse: the next touch tries again.
    try {
      lecture = video.play();
      if (lecture && typeof lecture.then === 'function') {
        lecture.then(null, function () {
          // Waits for the next touch.
        });
      }
    } catch (e) {
      // Same.
    }
  }

  function relacherEveil() {
    var video = eveil.video;
    if (eveil.verrou) {
      lacher(eveil.verrou);
      eveil.verrou = null;
    }
    if (video) {
      eveil.video = null;
      video.pause();
      video.removeAttribute('src');
      try {
        video.load();
      } catch (e) {
        // The element goes away anyway.
      }
      video.parentNode.removeChild(video);
    }
  }

  function horloge() {
    var d = new Date();
    var h = d.getHours();
    var minutes = deuxChiffres(d.getMinutes());
    var heure, jour;
    if (window.LANGUE === 'fr') {
      heure = h + ':' + minutes;
      jour = JOURS[d.getDay()] + ' ' + (d.getDate() === 1 ? '1er' : d.getDate()) + ' ' +
        MOIS[d.getMonth()];
    } else {
      heure = (h % 12 === 0 ? 12 : h % 12) + ':' + minutes + (h < 12 ? ' AM' : ' PM');
      jour = JOURS[d.getDay()] + ', ' + MOIS[d.getMonth()] + ' ' + d.getDate();
    }
    ecrireTexte($('heure'), heure);
    ecrireTexte($('jour'), jour);
  }

  function dansOnglets(noeud) {
    var onglets = $('onglets');
    while (noeud) {
      if (noeud === onglets) {
        return true;
      }
      noeud = noeud.parentNode;
    }
    return false;
  }

  dessinerClavier();
  horloge();
  suivre();

  // A press on the message only puts it away: it covers no key.
  $('message').addEventListener('click', taire, false);
  // Video playback may start only from a touch; a wake lock ends when the page is hidden.
  document.addEventListener('touchend', engager, false);
  document.addEventListener('click', engager, false);
  document.addEventListener('visibilitychange', engager, false);

  window.addEventListener('resize', dessiner, false);
  window.addEventListener('orientationchange', function () {
    setTimeout(dessiner, 300);
  }, false);
  // Old Safari scrolls the page under the finger even when nothing overflows.
  document.addEventListener('touchmove', function (e) {
    if (!dansOnglets(e.target)) {
      e.preventDefault();
    }
  }, { passive: false });
  setInterval(battre, 500);
}());
