/* The settings page: the deck editor, pairing, Home Assistant and the language. */
(() => {
  'use strict';

  // The product's web site; the help link adds the installation page to it.
  const SITE = 'https://quillmarsh.org';
  const RAFRAICHISSEMENT = 2500;
  const DUREE_AVIS = 3500;
  const LIBELLE_MAX = 24;
  const NOM_APPAREIL_MAX = 40;
  // The smallest type a key's name and summary may shrink to before they end in "…".
  const POLICE_NOM_MIN = 10;
  const POLICE_RESUME_MIN = 9;
  const PLUS_LA = 'Quillmarsh is no longer running on this computer. Start it again.';
  const SVG = 'http://www.w3.org/2000/svg';

  const tr = window.traduire;

  const LANGUE = window.LANGUE === 'fr' ? 'fr' : 'en';

  const NOMS_SON = {
    plus: tr('Louder'),
    moins: tr('Quieter'),
    muet: tr('Mute'),
    lecture: tr('Play and pause'),
    suivant: tr('Next track'),
    precedent: tr('Previous track'),
  };

  const COULEURS = {
    ivoire: tr('Ivory'),
    ambre: tr('Amber'),
    rouge: tr('Red'),
    vert: tr('Green'),
    bleu: tr('Blue'),
    noir: tr('Dark grey'),
  };

  const NOMS_TOUCHES = {
    Space: tr('Space'),
    Enter: tr('Enter'),
    Tab: tr('Tab'),
    Backspace: tr('Backspace'),
    Delete: tr('Delete'),
    Insert: tr('Insert'),
    Escape: tr('Esc'),
    ArrowLeft: tr('Left arrow'),
    ArrowRight: tr('Right arrow'),
    ArrowUp: tr('Up arrow'),
    ArrowDown: tr('Down arrow'),
    Home: tr('Home key'),
    End: tr('End'),
    PageUp: tr('Page up'),
    PageDown: tr('Page down'),
  };

  const cle = lireCle();

  // What the server said, and the requests on their way.
  const serveur = {
    // The last settings view.
    vue: null,
    // Raised by every change this page makes, so that a refresh already on its way is dropped.
    changements: 0,
    rafraichissementEnCours: false,
    // The lists of apps and devices, asked for once each (see charger).
    listes: {},
    // The app list once it has arrived, for the icons.
    applications: null,
    // What the QR code on screen (or on its way) encodes: the first address and the port.
    qrPour: null,
    qrDemandes: 0,
  };

  // What the page shows and edits.
  const ecran = {
    page: 0,
    place: 0,
    // The key being edited, stored only when saved.
    brouillon: null,
    // The name last put into the name field for the user, who has not typed one since.
    nomPropose: null,
    // The keyboard layout, where the browser tells it.
    disposition: null,
    minuterieAvis: 0,
    etiquettes: 0,
    // The editor field that the last refusal points at, marked until the draft changes.
    champRefuse: null,
    // The paired tablet being renamed: its id and the text field, kept across redraws.
    renommage: null,
    // The edited key's picture follows its app's icon.
    imageIcone: false,
    // "Choose a picture…" is picked, a file not yet.
    choixFichier: false,
    // The stored key named a picture that is gone: the editor says so, the save drops it.
    imageAbsente: false,
    // Uploads of this page, so that a late one does not land on another draft.
    envois: 0,
  };

  const $ = (id) => document.getElementById(id);

  // The key lives in this tab's session storage, never in the address bar or the history.
  function lireCle() {
    const depuisAdresse = new URLSearchParams(location.hash.slice(1)).get('cle');
    if (depuisAdresse !== null) {
      try {
        sessionStorage.setItem('cle', depuisAdresse);
      } catch {
        // Without session storage the key still serves this load.
      }
      history.replaceState(null, '', location.pathname);
      return depuisAdresse;
    }
    try {
      return sessionStorage.getItem('cle') ?? '';
    } catch {
      return '';
    }
  }

  function creer(balise, proprietes = {}, ...enfants) {
    const element = document.createElement(balise);
    for (const [nom, valeur] of Object.entries(proprietes)) {
      if (nom.includes('-') || nom === 'role') {
        element.setAttribute(nom, valeur);
      } else {
        element[nom] = valeur;
      }
    }
    element.append(...enfants.filter((enfant) => enfant !== null && enfant !== undefined && enfant !== false));
    return element;
  }

  const aide = (texte) => creer('p', { className: 'aide' }, texte);

  async function appeler(chemin, corps) {
    const options = {
      method: corps === undefined ? 'GET' : 'POST',
      headers: { 'X-Admin': cle, 'Content-Type': 'application/json' },
    };
    if (corps !== undefined) {
      options.body = JSON.stringify(corps);
    }
    let texte;
    let statut;
    try {
      const reponse = await fetch(`/api/reglages${chemin}`, options);
      statut = reponse.status;
      texte = await reponse.text();
    } catch {
      throw new Error(tr(PLUS_LA));
    }
    let donnees = null;
    try {
      donnees = JSON.parse(texte);
    } catch {
      donnees = null;
    }
    if (statut < 200 || statut > 299) {
      throw new Error(typeof donnees?.erreur === 'string' && donnees.erreur ? donnees.erreur : tr('Internal error.'));
    }
    if (donnees === null) {
      throw new Error(tr('Internal error.'));
    }
    return donnees;
  }

  function avis(texte, erreur = false) {
    clearTimeout(ecran.minuterieAvis);
    ecran.minuterieAvis = 0;
    const element = $('avis');
    // An error is announced at once; a success waits for a pause in the speech.
    element.setAttribute('role', erreur ? 'alert' : 'status');
    element.textContent = texte;
    element.classList.toggle('erreur', !!erreur);
    element.hidden = false;
    if (!erreur) {
      ecran.minuterieAvis = setTimeout(() => {
        element.hidden = true;
        ecran.minuterieAvis = 0;
      }, DUREE_AVIS);
    }
  }

  // A notice belongs to what caused it: another selection or a new edit takes it away.
  function oublierAvis() {
    clearTimeout(ecran.minuterieAvis);
    ecran.minuterieAvis = 0;
    $('avis').hidden = true;
    oublierRefus();
  }

  // The refused field is focused, and tied to the notice that says why.
  function marquerRefus(cible) {
    oublierRefus();
    if (!cible) {
      return;
    }
    cible.setAttribute('aria-invalid', 'true');
    cible.setAttribute('aria-describedby', 'avis');
    ecran.champRefuse = cible;
    cible.focus();
  }

  function oublierRefus() {
    const marque = ecran.champRefuse;
    ecran.champRefuse = null;
    if (marque) {
      marque.removeAttribute('aria-invalid');
      marque.removeAttribute('aria-describedby');
    }
  }

  async function tenter(action, reussite) {
    try {
      await action();
    } catch (e) {
      avis(e?.message || String(e), true);
      return false;
    }
    if (reussite) {
      avis(reussite);
    }
    return true;
  }

  // A reply to a change of this page becomes the view in hand, whole.
  // What the periodic refresh watches besides the pages.
  const RESTE = ['code', 'appareils', 'clavier', 'adresses'];
  const resteChange = (a, b) => RESTE.some((k) => JSON.stringify(a[k]) !== JSON.stringify(b[k]));

  function prendreVue(nouvelle) {
    const avant = serveur.vue;
    serveur.vue = nouvelle;
    serveur.changements++;
    // A save's answer may bring a tablet paired meanwhile: the refresh, comparing with this
    // view, would never show it.
    if (avant && !$('main').hidden && resteChange(avant, nouvelle)) {
      dessinerReste();
    }
  }

  const pageCourante = () => serveur.vue.pages[ecran.page];
  const toucheA = (n) => pageCourante().touches.find((t) => t.place === n);
  const surMac = () => serveur.vue?.systeme === 'mac';

  // The modifiers in the order of the summary: Ctrl, Alt, Shift, Meta.
  function nomsModificateurs() {
    return [
      ['ctrl', 'Ctrl'],
      ['alt', surMac() ? 'Option' : 'Alt'],
      ['maj', tr('Shift')],
      ['meta', surMac() ? 'Cmd' : 'Windows'],
    ];
  }

  function nomTouche(action) {
    const tenus = action.modificateurs ?? {};
    const noms = nomsModificateurs().filter(([k]) => tenus[k]).map(([, nom]) => nom);
    return [...noms, action.affichage ? tr(action.affichage) : '…'].join(' + ');
  }

  function enDuree(secondes) {
    const morceaux = [];
    const minutes = Math.floor(secondes / 60);
    const reste = secondes % 60;
    if (minutes) {
      morceaux.push(`${minutes} min`);
    }
    if (reste) {
      morceaux.push(`${reste} s`);
    }
    return morceaux.join(' ');
  }

  const entreeDe = (type) => (Object.hasOwn(ACTIONS, type) ? ACTIONS[type] : null);

  function resume(action) {
    const entree = entreeDe(action.type);
    return entree ? entree.resume(action) : '';
  }

  // A type the page does not know starts over as a shortcut.
  function actionVierge(type) {
    const connu = entreeDe(type) ? type : 'raccourci';
    return { type: connu, ...ACTIONS[connu].vierge() };
  }

  const aucunModificateur = () => ({ ctrl: false, alt: false, maj: false, meta: false });

  // crypto.randomUUID needs a secure context; a page opened through a ".local" name is not one.
  function nouvelId() {
    if (typeof crypto.randomUUID === 'function') {
      return crypto.randomUUID();
    }
    const octets = crypto.getRandomValues(new Uint8Array(16));
    octets[6] = (octets[6] & 0x0f) | 0x40;
    octets[8] = (octets[8] & 0x3f) | 0x80;
    const hex = [...octets].map((o) => o.toString(16).padStart(2, '0')).join('');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }

  function choisir(n) {
    ecran.place = n;
    const stockee = toucheA(n);
    ecran.brouillon = stockee ? structuredClone(stockee) : {
      id: nouvelId(),
      place: n,
      libelle: '',
      couleur: 'ivoire',
      action: actionVierge('raccourci'),
      neuve: true,
    };
    ecran.imageAbsente = ecran.brouillon.image_absente === true;
    sansImageAbsente(ecran.brouillon);
    ecran.imageIcone = false;
    ecran.choixFichier = false;
    ecran.envois++;
    // A stored name that is still what the key does follows the next choice, as when it was made.
    const propose = proposition(ecran.brouillon.action);
    ecran.nomPropose = propose && ecran.brouillon.libelle === propose ? propose : null;
    oublierRefus();
    dessinerGrille();
    dessinerEditeur();
  }

  // What the user picks: another slot or page discards the notice of the last one.
  function selectionner(n) {
    oublierAvis();
    choisir(n);
  }

  // The name a key's action gives it until the user types one; empty when it gives none yet.
  function proposition(action) {
    const entree = entreeDe(action.type);
    return entree?.propose ? entree.propose(action) : '';
  }

  // A long combination loses its blanks before it loses characters.
  function nomCourt(texte) {
    return [...texte].length <= LIBELLE_MAX ? texte : texte.replaceAll(' + ', '+');
  }

  // The field is named by the label's own text alone: a wrapped select would otherwise lend
  // its options' text to the name.
  function champ(texte, element) {
    const nom = creer('span', { id: `etiquette-${++ecran.etiquettes}` }, texte);
    element.setAttribute('aria-labelledby', nom.id);
    return creer('label', {}, nom, element);
  }

  // options: [value, text] pairs.
  function liste(options, valeur, change) {
    const select = creer('select', {},
      ...options.map(([v, texte]) => creer('option', { value: v, textContent: texte })));
    select.value = valeur;
    select.addEventListener('change', () => change(select.value));
    return select;
  }

  // Each list is asked for once; a failed one is forgotten so that the next opening asks again.
  function charger(nom) {
    if (!serveur.listes[nom]) {
      const promesse = appeler(`/${nom}`).catch((e) => {
        if (serveur.listes[nom] === promesse) {
          delete serveur.listes[nom];
        }
        throw e;
      });
      serveur.listes[nom] = promesse;
      if (nom === 'applications') {
        promesse.then((apps) => {
          serveur.applications = apps;
        }, () => {});
      }
    }
    return serveur.listes[nom];
  }

  function proposerNom(nom) {
    const champNom = $('libelle');
    if (!champNom || !ecran.brouillon) {
      return;
    }
    if (champNom.value === '' || champNom.value === ecran.nomPropose) {
      const court = [...(nom ?? '')].slice(0, LIBELLE_MAX).join('');
      champNom.value = court;
      ecran.brouillon.libelle = court;
      ecran.nomPropose = court;
    }
  }

  // `refus` gets the server's message when it refuses the pages.
  async function enregistrerPages(modifier, reussite, refus) {
    return tenter(async () => {
      const pages = structuredClone(serveur.vue.pages);
      for (const p of pages) {
        p.touches.forEach(sansImageAbsente);
      }
      modifier(pages);
      try {
        prendreVue(await appeler('/pages', { pages }));
        window.arrangement.noter(serveur.vue.pages);
      } catch (e) {
        refus?.(e.message);
        throw e;
      }
    }, reussite);
  }

  // A picture that is no longer on this computer is not sent back: the server would refuse it.
  function sansImageAbsente(t) {
    if (t.image_absente === true) {
      delete t.image;
    }
    delete t.image_absente;
  }

  // The editor field that a refusal of the key rules is about, found from the message the
  // server sends in the page's language ("{}" standing for the key's name). `ici` gives the
  // id of a field where the message stands: in the editor, or in one step of a list.
  const REFUS_CHAMPS = [
    ['A key name has 1 to 24 characters.', () => $('libelle')],
    ['“{}”: pick a keyboard key.', (ici) => $(ici('combinaison'))],
    ['“{}”: app not found.', (ici) => $(ici('application'))],
    ['“{}”: set between 1 second and 24 hours.', () => $('minutes')],
    ['“{}”: pick a Home Assistant device.', () => $('entite')],
    ['Unknown color.', () => $('editeur').querySelector('input[name="couleur"]')],
    ['Enter a web address (http or https) or the full path of a file.', (ici) => $(ici('cible'))],
    ['An address is at most 2,000 characters.', (ici) => $(ici('cible'))],
    ['This file or folder does not exist.', (ici) => $(ici('cible'))],
    ['Enter the text to type.', (ici) => $(ici('texte'))],
    ['A text is at most 500 characters.', (ici) => $(ici('texte'))],
    ['A text can hold new lines and tabs, but no other control characters.', (ici) => $(ici('texte'))],
    ['A key does 2 to 10 actions.', () => $('ajouter-etape')],
    ['The actions last at most 30 seconds in all.', () => pauseLaPlusLongue()],
    ['A step is a shortcut, an app, a sound, an address or a text.', (ici) => $(ici('type'))],
    ['A pause is 0 to 10 seconds.', (ici) => $(ici('pause'))],
  ];

  const echapper = (texte) => texte.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

  // "Step 3: …" is about the field of the third step that the rest of the message names.
  function champDuRefus(message, ici = (base) => base) {
    const [avant = '', entre = '', apres = ''] = tr('Step {}: {}').split('{}').map(echapper);
    const etape = new RegExp(`^${avant}(\\d+)${entre}(.*)${apres}$`, 's').exec(message);
    if (etape) {
      return champDuRefus(etape[2], (base) => idEtape(Number(etape[1]), base));
    }
    for (const [modele, champTrouve] of REFUS_CHAMPS) {
      const motif = tr(modele).split('{}').map(echapper).join('.*');
      if (new RegExp(`^${motif}$`, 's').test(message)) {
        return champTrouve(ici);
      }
    }
    return null;
  }

  // The list lasts too long: its longest pause is the first thing to shorten.
  function pauseLaPlusLongue() {
    const pauses = [...$('editeur').querySelectorAll('input[id^="pause-etape-"]')];
    return pauses.reduce((longue, p) => ((p.valueAsNumber || 0) > (longue?.valueAsNumber || 0) ? p : longue),
      pauses[0] ?? null);
  }

  // Redrawing replaces the buttons, so keyboard focus is carried over to their successors.
  function garderFocus(conteneur, dessiner, cible) {
    const avait = conteneur.contains(document.activeElement);
    dessiner();
    if (avait) {
      cible()?.focus();
    }
  }

  function dessinerGrille() {
    const pages = $('pages');
    garderFocus(pages, () => {
      const onglets = serveur.vue.pages.map((p, i) => creer('button', {
        type: 'button',
        className: 'onglet',
        textContent: p.nom,
        'aria-pressed': String(i === ecran.page),
        onclick: () => {
          ecran.page = i;
          selectionner(0);
        },
      }));
      pages.replaceChildren(
        ...onglets,
        creer('button', { type: 'button', className: 'discret', textContent: tr('Add a page'), onclick: ajouterPage }),
        creer('button', { type: 'button', className: 'discret', textContent: tr('Rename'), onclick: renommerPage }),
        ...(serveur.vue.pages.length > 1
          ? [creer('button', { type: 'button', className: 'discret', textContent: tr('Delete page'), onclick: supprimerPage })]
          : []),
      );
    }, () => pages.querySelector('[aria-pressed="true"]'));

    const touches = $('touches');
    garderFocus(touches, () => {
      const boutons = [];
      for (let n = 0; n < 12; n++) {
        const t = toucheA(n);
        const proprietes = {
          type: 'button',
          className: t ? (Object.hasOwn(COULEURS, t.couleur) ? t.couleur : '') : 'vide',
          'aria-pressed': String(n === ecran.place),
          onclick: () => selectionner(n),
        };
        boutons.push(t
          ? creer('button', proprietes, vignette(t), creer('span', { className: 'nom', textContent: t.libelle }),
            creer('small', { textContent: resume(t.action) }))
          : creer('button', proprietes, tr('Add')));
      }
      touches.replaceChildren(...boutons);
    }, () => touches.querySelector('[aria-pressed="true"]'));
    ajusterCases();
    window.arrangement.apresGrille();
  }

  // A picture's address, only for a name as the server makes them.
  const adresseImage = (nom) => (typeof nom === 'string' && /^[0-9a-f]{64}$/.test(nom) ? `/images/${nom}` : null);

  // The key's picture above its name on the grid; its box has its size before it loads.
  function vignette(t) {
    const adresse = t.image_absente === true ? null : adresseImage(t.image);
    return adresse && creer('img', { className: 'vignette', src: adresse, alt: '' });
  }

  // Names and summaries wrap between words only. Whatever still does not fit its key shrinks,
  // down to a floor, and past it ends in "…", the whole text then in the tooltip.
  function ajusterCases() {
    for (const bouton of $('touches').querySelectorAll('button')) {
      const nom = bouton.querySelector('.nom');
      const petit = bouton.querySelector('small');
      if (!nom || !petit) {
        continue;
      }
      for (const el of [nom, petit]) {
        el.dataset.plein ??= el.textContent;
        // Written only when it changes: a refresh that changes nothing redraws nothing.
        if (el.textContent !== el.dataset.plein) {
          el.textContent = el.dataset.plein;
        }
        el.style.fontSize = '';
      }
      bouton.removeAttribute('title');
      if (!bouton.clientWidth) {
        continue;
      }
      const s = getComputedStyle(bouton);
      const hauteur = bouton.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom);
      // The picture's box has its height before the picture arrives: nothing moves then.
      const image = bouton.querySelector('.vignette');
      if (image) {
        image.style.height = `${Math.round(hauteur * 0.38)}px`;
      }
      const marge = (parseFloat(getComputedStyle(petit).marginTop) || 0) +
        (image ? image.offsetHeight + (parseFloat(getComputedStyle(image).marginBottom) || 0) : 0);
      const deborde = () => nom.scrollWidth > nom.clientWidth || petit.scrollWidth > petit.clientWidth ||
        nom.offsetHeight + marge + petit.offsetHeight > hauteur + 0.5;
      let taille = parseFloat(getComputedStyle(nom).fontSize);
      let taillePetit = parseFloat(getComputedStyle(petit).fontSize);
      while (deborde() && (taille > POLICE_NOM_MIN || taillePetit > POLICE_RESUME_MIN)) {
        taille = Math.max(POLICE_NOM_MIN, taille - 1);
        taillePetit = Math.max(POLICE_RESUME_MIN, taillePetit - 1);
        nom.style.fontSize = `${taille}px`;
        petit.style.fontSize = `${taillePetit}px`;
      }
      // The summary gives way first: the name is what the user chose.
      for (const el of [petit, nom]) {
        let texte = el.dataset.plein;
        while (deborde() && texte.length > 1) {
          texte = [...texte].slice(0, -1).join('').trimEnd();
          el.textContent = `${texte}…`;
        }
      }
      if (nom.textContent !== nom.dataset.plein || petit.textContent !== petit.dataset.plein) {
        bouton.title = `${nom.dataset.plein} (${petit.dataset.plein})`;
      }
    }
  }

  function dessinerEditeur() {
    const zone = creer('div', { className: 'zone' });
    const zoneImage = creer('div', { id: 'zone-image', className: 'zone-image' });
    const type = liste(Object.entries(ACTIONS).map(([t, a]) => [t, a.titre]), ecran.brouillon.action.type, (valeur) => {
      ecran.brouillon.action = actionVierge(valeur);
      // The app's icon goes with the app.
      if (ecran.imageIcone) {
        ecran.imageIcone = false;
        delete ecran.brouillon.image;
      }
      proposerNom(proposition(ecran.brouillon.action));
      champsAction(zone);
      dessinerImage();
    });
    type.id = 'type';

    const libelle = creer('input', {
      type: 'text',
      id: 'libelle',
      maxLength: LIBELLE_MAX,
      value: ecran.brouillon.libelle,
      spellcheck: false,
    });
    libelle.addEventListener('input', () => {
      ecran.brouillon.libelle = libelle.value;
    });

    // A row of swatches: only the keys held down form a fieldset of the editor.
    const couleurs = creer('div', { className: 'couleurs', role: 'radiogroup', 'aria-labelledby': 't-couleur' },
      creer('div', { id: 't-couleur', className: 'titre' }, tr('Color')),
      ...Object.entries(COULEURS).map(([couleur, nom]) => {
        const bouton = creer('input', {
          type: 'radio',
          name: 'couleur',
          value: couleur,
          title: nom,
          checked: ecran.brouillon.couleur === couleur,
          'aria-label': nom,
        });
        bouton.addEventListener('change', () => {
          if (bouton.checked) {
            ecran.brouillon.couleur = couleur;
          }
        });
        return creer('label', {}, bouton, creer('span', { className: `pastille ${couleur}` }));
      }));

    $('editeur').replaceChildren(
      champ(tr('This key'), type),
      zone,
      champ(tr('Name on the key'), libelle),
      zoneImage,
      couleurs,
      creer('div', { className: 'boutons' },
        creer('button', { type: 'submit', textContent: tr('Save key') }),
        !ecran.brouillon.neuve && creer('button', { type: 'button', className: 'discret', textContent: tr('Remove'), onclick: retirer })),
    );
    champsAction(zone);
    dessinerImage();
  }

  // The app of an app key, from the list once it is here.
  function appDe(action) {
    if (action.type !== 'application' || !serveur.applications) {
      return null;
    }
    return serveur.applications.find((a) => a.chemin === action.chemin) ?? null;
  }

  const iconeDe = (app) => (app && adresseImage(app.icone) ? app.icone : null);

  // The picture field: none, the app's icon (for an app whose icon is known) or a picture of
  // the user's own, uploaded as soon as it is chosen or dropped on the editor.
  function dessinerImage() {
    const zone = $('zone-image');
    const t = ecran.brouillon;
    if (!zone || !t) {
      return;
    }
    if (t.action.type === 'application' && !serveur.applications) {
      const action = t.action;
      charger('applications').then(() => {
        if (ecran.brouillon?.action === action) {
          dessinerImage();
        }
      }, () => {
        // The app field shows the failure.
      });
    }
    const icone = iconeDe(appDe(t.action));
    if (!ecran.imageIcone && icone && t.image === icone) {
      ecran.imageIcone = true;
    }
    let mode = 'aucune';
    if (ecran.imageIcone && icone) {
      mode = 'icone';
    } else if (t.image || ecran.choixFichier) {
      mode = 'fichier';
    }
    const options = [['aucune', tr('No picture')]];
    if (icone) {
      options.push(['icone', tr('The app\'s icon')]);
    }
    options.push(['fichier', tr('Choose a picture…')]);

    // The file field in a button of its own words: the browser's own would say "No file
    // chosen" beside a key that has its picture.
    const fichier = creer('input', { type: 'file', id: 'image-fichier', className: 'fichier', accept: 'image/png,image/jpeg' });
    fichier.addEventListener('change', () => {
      if (fichier.files?.length) {
        envoyerImage(fichier.files[0]);
      }
    });
    const choix = liste(options, mode, (valeur) => {
      ecran.choixFichier = valeur === 'fichier';
      if (valeur === 'aucune') {
        ecran.imageIcone = false;
        delete t.image;
      } else if (valeur === 'icone') {
        ecran.imageIcone = true;
        t.image = icone;
      } else {
        ecran.imageIcone = false;
        if (t.image === icone) {
          delete t.image;
        }
      }
      dessinerImage();
      if (valeur === 'fichier' && !t.image) {
        $('image-fichier')?.click();
      }
    });
    choix.id = 'image';
    const adresse = adresseImage(t.image);
    const rangee = [
      adresse && creer('img', { id: 'apercu-image', className: 'apercu', src: adresse, alt: tr('Picture') }),
      mode === 'fichier' && creer('label', { className: 'bouton-fichier' }, fichier, creer('span', {}, tr('Choose a picture…'))),
    ].filter(Boolean);
    zone.replaceChildren(...[
      champ(tr('Picture'), choix),
      rangee.length && creer('div', { className: 'rangee-image' }, ...rangee),
      ecran.imageAbsente && !t.image && aide(tr('This key\'s picture is no longer on this computer.')),
      mode === 'fichier' && aide(tr('PNG or JPEG, at most 1 MiB. You can also drop a picture here.')),
    ].filter(Boolean));
  }

  // The raw file goes up with its own type; the server checks it and names it.
  async function envoyerImage(fichier) {
    const t = ecran.brouillon;
    const numero = ++ecran.envois;
    oublierAvis();
    let statut;
    let texte;
    try {
      const reponse = await fetch('/api/reglages/image', {
        method: 'POST',
        headers: { 'X-Admin': cle, 'Content-Type': fichier.type || 'application/octet-stream' },
        body: fichier,
      });
      statut = reponse.status;
      texte = await reponse.text();
    } catch {
      texte = null;
    }
    if (numero !== ecran.envois || ecran.brouillon !== t) {
      return;
    }
    let donnees = null;
    try {
      donnees = JSON.parse(texte);
    } catch {
      donnees = null;
    }
    if (texte === null || statut < 200 || statut > 299 || !adresseImage(donnees?.image)) {
      const message = texte === null ? tr(PLUS_LA)
        : (typeof donnees?.erreur === 'string' && donnees.erreur ? donnees.erreur : tr('Internal error.'));
      avis(message, true);
      marquerRefus($('image-fichier'));
      return;
    }
    t.image = donnees.image;
    ecran.imageIcone = false;
    ecran.choixFichier = true;
    dessinerImage();
  }

  // Any edit of the draft makes the last notice and the refused field's mark out of date.
  function preparerEditeur() {
    const editeur = $('editeur');
    // A file dropped beside the editor must not replace the page with the file.
    for (const evenement of ['dragover', 'drop']) {
      document.addEventListener(evenement, (e) => {
        if ([...(e.dataTransfer?.types ?? [])].includes('Files')) {
          e.preventDefault();
        }
      });
    }
    // A picture file dropped anywhere on the editor becomes the key's picture.
    const avecFichier = (e) => [...(e.dataTransfer?.types ?? [])].includes('Files');
    editeur.addEventListener('dragover', (e) => {
      if (avecFichier(e) && ecran.brouillon) {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
        editeur.classList.add('survol');
      }
    });
    editeur.addEventListener('dragleave', (e) => {
      if (!editeur.contains(e.relatedTarget)) {
        editeur.classList.remove('survol');
      }
    });
    editeur.addEventListener('drop', (e) => {
      editeur.classList.remove('survol');
      if (!avecFichier(e) || !ecran.brouillon) {
        return;
      }
      e.preventDefault();
      const fichier = e.dataTransfer.files[0];
      if (fichier) {
        envoyerImage(fichier);
      }
    });
    editeur.addEventListener('input', oublierAvis);
    editeur.addEventListener('change', oublierAvis);
    // Escape leaves the draft; in the Key field it is a key like any other.
    editeur.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || e.defaultPrevented || e.target.id.startsWith('combinaison') || !ecran.brouillon) {
        return;
      }
      e.preventDefault();
      oublierAvis();
      const n = ecran.place;
      choisir(n);
      caseN(n)?.focus();
    });
  }

  const caseN = (n) => $('touches').children[n];

  // One entry per action type: its name in the type list, the blank action it starts from,
  // its summary under the key's name and the editor fields it puts in the zone. A field reads
  // the action with `lire`, stores what the user picks with `ecrire` and, where the pick makes
  // a good name for the key, proposes it with `nom`.
  const ACTIONS = {
    raccourci: {
      titre: tr('Keyboard shortcut'),
      vierge: () => ({ code: '', modificateurs: aucunModificateur(), affichage: '' }),
      resume: nomTouche,
      propose: (action) => (action.affichage ? nomCourt(nomTouche(action)) : ''),
      champs: champsRaccourci,
    },
    application: {
      titre: tr('Open an app'),
      vierge: () => ({ chemin: '', nom: '' }),
      resume: (action) => action.nom || tr('App'),
      propose: (action) => action.nom || '',
      champs: listeDemandee({
        id: 'application',
        etiquette: tr('App'),
        source: 'applications',
        // The field stands disabled while the list comes, and stays so if it fails.
        attente: (lieu) => [champ(tr('App'), creer('select', { id: lieu.id('application'), disabled: true },
          creer('option', { textContent: tr('Looking for apps…') })))],
        echec: (zone, e) => avis(e.message, true),
        valeur: (app) => app.chemin,
        texte: (app) => app.nom,
        texteAbsent: (action) => action.nom || action.chemin,
        lire: (action) => action.chemin,
        ecrire: (action, chemin, app) => {
          action.chemin = chemin;
          action.nom = app?.nom ?? '';
          if (ecran.imageIcone && ecran.brouillon) {
            const icone = iconeDe(app);
            if (icone) {
              ecran.brouillon.image = icone;
            } else {
              delete ecran.brouillon.image;
            }
          }
          dessinerImage();
        },
        nom: (chemin, app) => app?.nom ?? '',
        decor: (app) => (iconeDe(app) ? creer('img', { className: 'icone-app', src: adresseImage(app.icone), alt: '' }) : null),
        grille: grilleApplications,
      }),
    },
    son: {
      titre: tr('Sound and music'),
      vierge: () => ({ commande: 'lecture' }),
      resume: (action) => (Object.hasOwn(NOMS_SON, action.commande) ? NOMS_SON[action.commande] : action.commande),
      propose: (action) => (Object.hasOwn(NOMS_SON, action.commande) ? NOMS_SON[action.commande] : ''),
      champs: listeFixe({
        id: 'commande',
        etiquette: tr('Command'),
        options: Object.entries(NOMS_SON),
        lire: (action) => action.commande,
        ecrire: (action, commande) => {
          action.commande = commande;
        },
        nom: (commande) => NOMS_SON[commande],
      }),
    },
    minuteur: {
      titre: tr('Timer'),
      vierge: () => ({ secondes: 300 }),
      resume: (action) => enDuree(action.secondes),
      propose: (action) => (action.secondes > 0 ? enDuree(action.secondes) : ''),
      champs: duree({
        lire: (action) => action.secondes,
        ecrire: (action, secondes) => {
          action.secondes = secondes;
        },
        aide: tr('One press starts or pauses, a long press resets.'),
        nom: (secondes) => (secondes > 0 ? enDuree(secondes) : ''),
      }),
    },
    maison: {
      titre: 'Home Assistant',
      vierge: () => ({ entite: '' }),
      resume: (action) => action.entite || 'Home Assistant',
      champs: listeDemandee({
        id: 'entite',
        etiquette: tr('Device'),
        source: 'entites',
        prealable: () => (serveur.vue.maison.url ? null : tr('Connect Home Assistant first, further down this page.')),
        attente: () => [aide(tr('Reading devices…'))],
        echec: (zone, e, toujours) => {
          if (toujours()) {
            zone.replaceChildren(aide(e.message));
          }
        },
        valeur: (entite) => entite.id,
        texte: (entite) => `${entite.nom} (${entite.id})`,
        texteAbsent: (action) => action.entite,
        lire: (action) => action.entite,
        ecrire: (action, id) => {
          action.entite = id;
        },
        nom: (id, entite) => entite?.nom ?? '',
        aide: tr('Lights, plugs, covers, scenes and scripts can be controlled. Sensors and locks are display only.'),
      }),
    },
    adresse: {
      titre: tr('Open an address'),
      vierge: () => ({ adresse: '' }),
      resume: (action) => nomAdresse(action.adresse) || '…',
      propose: (action) => nomAdresse(action.adresse),
      champs: champsAdresse,
    },
    texte: {
      titre: tr('Type a text'),
      vierge: () => ({ texte: '' }),
      // One line under the key's name: the grid ends it in "…" where it is too long.
      resume: (action) => (action.texte ?? '').replace(/\s+/gu, ' ').trim() || '…',
      champs: champsTexte,
    },
    plusieurs: {
      titre: tr('Several actions'),
      vierge: () => ({ etapes: [etapeVierge(), etapeVierge()] }),
      resume: (action) => tr('{} actions', String(action.etapes?.length ?? 0)),
      champs: champsPlusieurs,
    },
  };

  // Where a type's fields stand: `id` names each field on the page, `proposer` takes the name
  // a choice suggests for the key. The editor's own fields keep their plain ids.
  const EDITEUR = { id: (base) => base, proposer: (nom) => proposerNom(nom) };

  function champsAction(zone) {
    const action = ecran.brouillon.action;
    // A list that arrives late only applies if the key being edited still has this action.
    const toujours = () => ecran.brouillon?.action === action;
    const entree = entreeDe(action.type);
    if (entree) {
      entree.champs(zone, action, toujours, EDITEUR);
    } else {
      zone.replaceChildren();
    }
  }

  // What an address opens, in a word: the host of a web address, the last part of a path.
  function nomAdresse(adresse) {
    const texte = adresse ?? '';
    if (texte.startsWith('/')) {
      return texte.split('/').filter(Boolean).pop() ?? '/';
    }
    try {
      return new URL(texte).hostname;
    } catch {
      return '';
    }
  }

  // A web address or the full path of a file or folder; the browser cannot pick a path for
  // the computer, so it is typed (or pasted), and the item's name shows under it.
  function champsAdresse(zone, action, toujours, lieu = EDITEUR) {
    action.adresse ??= '';
    const cible = creer('input', {
      type: 'text',
      id: lieu.id('cible'),
      value: action.adresse,
      placeholder: 'https://…',
      spellcheck: false,
      autocapitalize: 'off',
      inputMode: 'url',
    });
    const nom = creer('p', { className: 'aide nom-cible', id: lieu.id('nom-cible') });
    const montrerNom = () => {
      const chemin = action.adresse.startsWith('/');
      nom.textContent = chemin ? tr('Opens “{}”.', nomAdresse(action.adresse)) : '';
      nom.hidden = !chemin;
    };
    cible.addEventListener('input', () => {
      // A pasted address often brings a blank or a new line along.
      action.adresse = cible.value.trim();
      montrerNom();
      lieu.proposer(nomAdresse(action.adresse));
    });
    montrerNom();
    zone.replaceChildren(
      champ(tr('Web address or file'), cible),
      nom,
      aide(tr('A web address opens in the browser; a file or folder opens in its usual app.')),
    );
  }

  const TEXTE_MAX = 500;

  // Counted in characters as the server counts them, not in UTF-16 units; the server refuses
  // a longer text, so nothing typed or pasted is cut here.
  function champsTexte(zone, action, toujours, lieu = EDITEUR) {
    action.texte ??= '';
    const saisie = creer('textarea', { id: lieu.id('texte'), rows: 4, value: action.texte });
    const compte = creer('p', { className: 'aide compte', id: lieu.id('compte-texte') });
    const compter = () => {
      const n = [...action.texte].length;
      compte.textContent = `${n} / ${TEXTE_MAX}`;
      compte.classList.toggle('trop', n > TEXTE_MAX);
    };
    saisie.addEventListener('input', () => {
      action.texte = saisie.value;
      compter();
    });
    compter();
    zone.replaceChildren(champ(tr('Text to type'), saisie), compte, aide(tr('New lines are typed as Enter.')));
  }

  const ETAPES_MAX = 10;
  // What a step may do: a timer, a device or another list is a key of its own.
  const TYPES_ETAPE = ['raccourci', 'application', 'son', 'adresse', 'texte'];
  const etapeVierge = () => ({ pause: 0, action: actionVierge('raccourci') });
  // Step n (from 1) has fields of its own ids; they follow the step when it moves.
  const idEtape = (n, base) => `${base}-etape-${n}`;

  // The steps in order, each with its pause, its type and that type's own fields. A change of
  // order redraws the list; `focus` then gives the control that takes the focus.
  function champsPlusieurs(zone, action, toujours) {
    action.etapes ??= [];
    const suite = creer('ol', { id: 'suite', className: 'suite', 'aria-labelledby': 't-suite' });
    const ajouter = creer('button', {
      type: 'button', id: 'ajouter-etape', className: 'discret', textContent: tr('Add a step'),
    });
    const dessiner = (focus) => {
      suite.replaceChildren(...action.etapes.map((etape, i) => itemEtape(action, etape, i, toujours, dessiner)));
      ajouter.disabled = action.etapes.length >= ETAPES_MAX;
      focus?.()?.focus();
    };
    ajouter.addEventListener('click', () => {
      if (action.etapes.length >= ETAPES_MAX) {
        return;
      }
      oublierAvis();
      action.etapes.push(etapeVierge());
      dessiner(() => $(idEtape(action.etapes.length, 'type')));
    });
    zone.replaceChildren(
      creer('div', { id: 't-suite', className: 'titre' }, tr('Actions, in order')),
      suite,
      creer('div', { className: 'boutons' }, ajouter),
      aide(tr('Each action waits for its pause, then runs. The key stops at the first one that fails.')),
    );
    dessiner();
  }

  function itemEtape(action, etape, i, toujours, dessiner) {
    const n = i + 1;
    const total = action.etapes.length;
    const ici = (base) => idEtape(n, base);
    // A step's choices name nothing: the key is named for the whole list.
    const lieu = { id: ici, proposer: () => {} };
    const zone = creer('div', { className: 'zone' });
    const dessinerChamps = () => {
      const actionEtape = etape.action;
      const encore = () => toujours() && action.etapes.includes(etape) && etape.action === actionEtape;
      const entree = TYPES_ETAPE.includes(actionEtape.type) ? entreeDe(actionEtape.type) : null;
      if (entree) {
        entree.champs(zone, actionEtape, encore, lieu);
      } else {
        zone.replaceChildren();
      }
    };
    const type = liste(TYPES_ETAPE.map((t) => [t, ACTIONS[t].titre]), etape.action.type, (valeur) => {
      etape.action = actionVierge(valeur);
      dessinerChamps();
    });
    type.id = ici('type');

    // Seconds with tenths; the server refuses a pause over its bound, so none is set here.
    const pause = creer('input', {
      type: 'number', id: ici('pause'), min: '0', step: 'any', value: String((etape.pause ?? 0) / 10),
    });
    pause.addEventListener('input', () => {
      const secondes = pause.valueAsNumber;
      etape.pause = Number.isFinite(secondes) && secondes > 0 ? Math.round(secondes * 10) : 0;
    });

    const bouton = (geste, texte, nom, actif, faire) => creer('button', {
      type: 'button', id: ici(geste), className: 'geste-etape', textContent: texte, title: nom,
      'aria-label': nom, disabled: !actif, onclick: faire,
    });
    // The focus stays on the button that moved the step, or on the other one at an end.
    const deplacer = (vers, geste, autre) => {
      action.etapes.splice(vers, 0, ...action.etapes.splice(i, 1));
      oublierAvis();
      dessiner(() => {
        const voulu = $(idEtape(vers + 1, geste));
        return voulu && !voulu.disabled ? voulu : $(idEtape(vers + 1, autre));
      });
    };
    const retirerEtape = () => {
      action.etapes.splice(i, 1);
      oublierAvis();
      dessiner(() => {
        const suivant = $(idEtape(Math.min(n, action.etapes.length), 'retirer'));
        return suivant && !suivant.disabled ? suivant : $('ajouter-etape');
      });
    };

    dessinerChamps();
    return creer('li', { className: 'etape' },
      creer('div', { role: 'group', 'aria-labelledby': ici('titre') },
        creer('div', { className: 'tete-etape' },
          creer('span', { id: ici('titre'), className: 'titre' }, tr('Step {}', String(n))),
          creer('span', { className: 'gestes-etape' },
            bouton('monter', '↑', tr('Move step {} up', String(n)), i > 0, () => deplacer(i - 1, 'monter', 'descendre')),
            bouton('descendre', '↓', tr('Move step {} down', String(n)), n < total, () => deplacer(i + 1, 'descendre', 'monter')),
            bouton('retirer', '×', tr('Remove step {}', String(n)), total > 1, retirerEtape))),
        champ(tr('Wait first, in seconds'), pause),
        champ(tr('Action'), type),
        zone));
  }

  // The select of a list field, its label and its help; `trouver` gives the listed item of a value.
  function champChoix(modele, options, action, trouver, lieu = EDITEUR, elements = []) {
    // The chosen item's picture beside the field (an app's icon), where the list has one.
    const decor = modele.decor ? creer('span', { className: 'decor', 'aria-hidden': 'true' }) : null;
    const majDecor = (valeur) => decor?.replaceChildren(...[modele.decor(trouver(valeur))].filter(Boolean));
    const select = liste(options, modele.lire(action), (valeur) => {
      const element = trouver(valeur);
      modele.ecrire(action, valeur, element);
      majDecor(valeur);
      if (modele.nom) {
        lieu.proposer(modele.nom(valeur, element));
      }
    });
    select.id = lieu.id(modele.id);
    majDecor(select.value);
    const ligne = decor ? creer('div', { className: 'avec-decor' }, decor, champ(modele.etiquette, select))
      : champ(modele.etiquette, select);
    return [ligne, ...(modele.grille ? [modele.grille(select, elements, lieu)] : []),
      ...(modele.aide ? [aide(modele.aide)] : [])];
  }

  // options: [value, text] pairs known to the page.
  function listeFixe(modele) {
    return (zone, action, toujours, lieu = EDITEUR) => {
      zone.replaceChildren(...champChoix(modele, modele.options, action, () => undefined, lieu));
    };
  }

  // A list asked of the server, after "Choose…". A stored choice it no longer offers (an app
  // uninstalled, a device removed) is kept as an option, so the field still shows what the key holds.
  function listeDemandee(modele) {
    return (zone, action, toujours, lieu = EDITEUR) => {
      const empechement = modele.prealable?.();
      if (empechement) {
        zone.replaceChildren(aide(empechement));
        return;
      }
      zone.replaceChildren(...modele.attente(lieu));
      charger(modele.source).then((elements) => {
        if (!toujours()) {
          return;
        }
        const options = [['', tr('Choose…')], ...elements.map((e) => [modele.valeur(e), modele.texte(e)])];
        const tenue = modele.lire(action);
        if (tenue && !elements.some((e) => modele.valeur(e) === tenue)) {
          options.push([tenue, modele.texteAbsent(action)]);
        }
        const trouver = (valeur) => elements.find((e) => modele.valeur(e) === valeur);
        zone.replaceChildren(...champChoix(modele, options, action, trouver, lieu, elements));
      }, (e) => modele.echec(zone, e, toujours));
    };
  }

  // Past this many apps the open list gets a filter field.
  const APPS_SANS_FILTRE = 12;

  // Letters without their accents and case, for the filter.
  const plier = (texte) => texte.normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase();

  // The apps by their icons, under their select: built only when first opened (a computer may
  // have hundreds), the icons loading as they scroll into view. A pick sets the select and
  // fires its change, so that everything else follows as if it had been chosen there.
  function grilleApplications(select, apps, lieu) {
    const bascule = creer('button', {
      type: 'button', className: 'discret bascule-apps', 'aria-expanded': 'false',
      'aria-controls': lieu.id('volet-apps'), textContent: tr('Show all apps'),
    });
    const volet = creer('div', { id: lieu.id('volet-apps'), className: 'volet-apps', hidden: true });
    let boutons = [];

    const visibles = () => boutons.filter((b) => !b.hidden);
    // One stop for Tab in the grid, the chosen app or else the first one shown; arrows move on.
    const arreter = (cible) => {
      for (const b of boutons) {
        b.tabIndex = b === cible ? 0 : -1;
      }
    };
    const marquer = () => {
      for (const b of boutons) {
        b.setAttribute('aria-pressed', String(b.dataset.chemin === select.value));
      }
      const choisi = visibles().find((b) => b.dataset.chemin === select.value);
      arreter(choisi ?? visibles()[0]);
    };

    const tuile = (app) => {
      const icone = iconeDe(app);
      const image = icone
        ? creer('img', { className: 'icone', loading: 'lazy', width: 40, height: 40, src: adresseImage(icone), alt: '' })
        : creer('span', { className: 'icone lettre', 'aria-hidden': 'true' }, [...app.nom.trim()][0]?.toLocaleUpperCase() ?? '?');
      const b = creer('button', { type: 'button', className: 'app', 'aria-pressed': 'false', title: app.nom },
        image, creer('span', { className: 'nom-app' }, app.nom));
      b.dataset.chemin = app.chemin;
      b.addEventListener('click', () => {
        if (select.value !== app.chemin) {
          select.value = app.chemin;
          select.dispatchEvent(new Event('change'));
        }
        b.focus();
      });
      return b;
    };

    // Left and right go one app on, up and down one row; Home and End to the ends.
    const deplacer = (e) => {
      const liste = visibles();
      const ici = liste.indexOf(document.activeElement);
      if (ici < 0) {
        return;
      }
      const parRangee = Math.max(1, liste.filter((b) => b.offsetTop === liste[0].offsetTop).length);
      const pas = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -parRangee, ArrowDown: parRangee }[e.key];
      let suivant = ici;
      if (pas !== undefined) {
        suivant = Math.min(liste.length - 1, Math.max(0, ici + pas));
      } else if (e.key === 'Home' || e.key === 'End') {
        suivant = e.key === 'Home' ? 0 : liste.length - 1;
      } else {
        return;
      }
      e.preventDefault();
      arreter(liste[suivant]);
      liste[suivant].focus();
    };

    const construire = () => {
      boutons = apps.map(tuile);
      const grille = creer('div', { className: 'grille-apps', role: 'group', 'aria-label': tr('Apps') }, ...boutons);
      grille.addEventListener('keydown', deplacer);
      const rien = creer('p', { className: 'aide rien-apps', hidden: true }, tr('No app matches.'));
      let filtre = null;
      if (apps.length > APPS_SANS_FILTRE) {
        const champFiltre = creer('input', { type: 'search', id: lieu.id('filtre-apps'), autocomplete: 'off', spellcheck: false });
        champFiltre.addEventListener('input', () => {
          const cherche = plier(champFiltre.value.trim());
          for (const b of boutons) {
            b.hidden = cherche !== '' && !plier(b.title).includes(cherche);
          }
          rien.hidden = visibles().length > 0;
          marquer();
        });
        // Down from the filter goes into the grid.
        champFiltre.addEventListener('keydown', (e) => {
          if (e.key === 'ArrowDown' && visibles().length) {
            e.preventDefault();
            visibles().find((b) => b.tabIndex === 0)?.focus();
          }
        });
        filtre = champ(tr('Find an app'), champFiltre);
      }
      volet.replaceChildren(...[filtre, grille, rien].filter(Boolean));
      marquer();
    };

    const ouvrir = (ouvert) => {
      if (ouvert && !boutons.length) {
        construire();
      }
      volet.hidden = !ouvert;
      bascule.setAttribute('aria-expanded', String(ouvert));
      // The chosen app in sight, its row at the top when it has to scroll.
      const choisi = ouvert && boutons.find((b) => b.dataset.chemin === select.value);
      const grille = choisi?.parentElement;
      if (choisi && !choisi.hidden && choisi.offsetTop + choisi.offsetHeight > grille.scrollTop + grille.clientHeight) {
        grille.scrollTop = choisi.offsetTop - grille.clientTop - 4;
      }
    };

    bascule.addEventListener('click', () => ouvrir(volet.hidden));
    // Escape closes the list before it would leave the draft.
    volet.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !e.defaultPrevented) {
        e.preventDefault();
        ouvrir(false);
        bascule.focus();
      }
    });
    select.addEventListener('change', marquer);
    return creer('div', { className: 'apps' }, bascule, volet);
  }

  // Minutes and seconds; a field left empty or not a whole number counts as nought.
  function duree(modele) {
    return (zone, action) => {
      const total = modele.lire(action);
      const minutes = creer('input', {
        type: 'number', id: 'minutes', min: '0', max: '1440', step: '1', value: String(Math.floor(total / 60)),
      });
      const secondes = creer('input', {
        type: 'number', id: 'secondes', min: '0', max: '59', step: '1', value: String(total % 60),
      });
      const entier = (champNombre) => {
        const n = champNombre.valueAsNumber;
        return Number.isInteger(n) && n >= 0 ? n : 0;
      };
      const ecrire = () => {
        const total = entier(minutes) * 60 + entier(secondes);
        modele.ecrire(action, total);
        proposerNom(modele.nom(total));
      };
      minutes.addEventListener('input', ecrire);
      secondes.addEventListener('input', ecrire);
      zone.replaceChildren(
        creer('div', { className: 'duree' }, champ(tr('Minutes'), minutes), champ(tr('Seconds'), secondes)),
        aide(modele.aide),
      );
    };
  }

  function champsRaccourci(zone, action, toujours, lieu = EDITEUR) {
    action.modificateurs ??= aucunModificateur();
    // Set once a box is ticked by hand, until a combination with modifiers comes in.
    let boitesALaMain = false;
    const boites = {};
    const groupe = creer('fieldset', { className: 'tenues' }, creer('legend', {}, tr('Keys held down')),
      ...nomsModificateurs().map(([k, nom]) => {
        const boite = creer('input', { type: 'checkbox', name: k, checked: !!action.modificateurs[k] });
        boite.addEventListener('change', () => {
          action.modificateurs[k] = boite.checked;
          boitesALaMain = true;
          lieu.proposer(proposition(action));
        });
        boites[k] = boite;
        return creer('label', {}, boite, nom);
      }));

    const touche = creer('input', {
      type: 'text',
      id: lieu.id('combinaison'),
      readOnly: true,
      // A name recorded in English (such as Space) reads in the language of the page.
      value: action.affichage ? tr(action.affichage) : '',
      placeholder: tr('Click here, then press the combination'),
      spellcheck: false,
    });
    touche.addEventListener('keydown', (e) => {
      // Tab alone moves the focus on; Shift with Tab is a combination like any other.
      if (e.key === 'Tab' && !e.shiftKey) {
        return;
      }
      const lue = window.lireCombinaison(e, NOMS_TOUCHES, ecran.disposition);
      if (!lue) {
        return;
      }
      e.preventDefault();
      oublierAvis();
      action.code = lue.code;
      action.affichage = lue.affichage;
      touche.value = lue.affichage;
      const m = lue.modificateurs;
      const sansModificateur = !m.ctrl && !m.alt && !m.maj && !m.meta;
      // A combination the system catches first is built from the boxes and its last key alone.
      if (boitesALaMain && sansModificateur) {
        lieu.proposer(proposition(action));
        return;
      }
      boitesALaMain = false;
      action.modificateurs = { ctrl: m.ctrl, alt: m.alt, maj: m.maj, meta: m.meta };
      for (const [k, boite] of Object.entries(boites)) {
        boite.checked = action.modificateurs[k];
      }
      lieu.proposer(proposition(action));
    });

    zone.replaceChildren(
      groupe,
      champ(tr('Key'), touche),
      aideAvecExemple(),
    );
  }

  // The example combination never breaks across two lines.
  function aideAvecExemple() {
    const modele = tr('If the system catches the combination first, such as {}, check the boxes and press the last key alone.');
    const i = modele.indexOf('{}');
    const exemple = creer('span', { className: 'insecable' }, surMac() ? 'Cmd + Q' : 'Alt + F4');
    if (i < 0) {
      return aide(modele);
    }
    return creer('p', { className: 'aide' }, modele.slice(0, i), exemple, modele.slice(i + 2));
  }

  // The editor is drawn anew after a change; a keyboard user's focus goes to the key's slot.
  function apresChangement(n, avaitFocus) {
    choisir(n);
    if (avaitFocus) {
      caseN(n)?.focus();
    }
  }

  async function enregistrerTouche() {
    const { neuve, ...touche } = ecran.brouillon;
    const n = ecran.place;
    const avaitFocus = $('editeur').contains(document.activeElement);
    let message = null;
    const ok = await enregistrerPages((pages) => {
      const p = pages[ecran.page];
      p.touches = p.touches.filter((t) => t.place !== n);
      p.touches.push(touche);
    }, tr('Key saved. The tablet is up to date.'), (m) => {
      message = m;
    });
    if (ok) {
      apresChangement(n, avaitFocus);
    } else if (message !== null) {
      marquerRefus(champDuRefus(message));
    }
  }

  async function retirer() {
    const n = ecran.place;
    const avaitFocus = $('editeur').contains(document.activeElement);
    const ok = await enregistrerPages((pages) => {
      pages[ecran.page].touches = pages[ecran.page].touches.filter((t) => t.place !== n);
    }, tr('Key removed.'));
    if (ok) {
      apresChangement(n, avaitFocus);
    }
  }

  async function ajouterPage() {
    const nom = prompt(tr('Name of the new page'), `Page ${serveur.vue.pages.length + 1}`);
    if (nom === null || nom.trim() === '') {
      return;
    }
    const ok = await enregistrerPages((pages) => {
      pages.push({ nom: nom.trim(), touches: [] });
    }, tr('Page added.'));
    if (ok) {
      ecran.page = serveur.vue.pages.length - 1;
      choisir(0);
    }
  }

  async function renommerPage() {
    const nom = prompt(tr('Page name'), pageCourante().nom);
    if (nom === null || nom.trim() === '') {
      return;
    }
    const ok = await enregistrerPages((pages) => {
      pages[ecran.page].nom = nom.trim();
    }, tr('Page renamed.'));
    if (ok) {
      dessinerGrille();
    }
  }

  async function supprimerPage() {
    if (!confirm(tr('Delete the page “{}” and its keys?', pageCourante().nom))) {
      return;
    }
    const ok = await enregistrerPages((pages) => {
      pages.splice(ecran.page, 1);
    }, tr('Page deleted.'));
    if (ok) {
      ecran.page = 0;
      choisir(0);
    }
  }

  function dessinerReste() {
    const avecPort = (hote) => `${hote}:${serveur.vue.port}`;
    const [premiere, ...suivantes] = serveur.vue.adresses.map(avecPort);
    $('adresse').textContent = premiere ?? tr('no network found');
    const autres = premiere === undefined ? [] :
      [...suivantes, ...(serveur.vue.nomLocal !== null && serveur.vue.nomLocal !== undefined ? [avecPort(serveur.vue.nomLocal)] : [])];
    $('autres').textContent = autres.length ? ` ${tr('(or: {})', autres.join(', '))}` : '';

    $('code').textContent = `${serveur.vue.code.slice(0, 3)} ${serveur.vue.code.slice(3)}`;

    dessinerAppareils();
    // Until a tablet is paired, pairing comes first on screen.
    $('main').classList.toggle('premiere', serveur.vue.appareils.length === 0);

    $('s-clavier').hidden = !surMac();
    $('etat-clavier').textContent = serveur.vue.clavier
      ? tr('Quillmarsh can send shortcuts and playback keys.')
      : tr('macOS asks for your permission before an app can press keys for you. Without it, shortcuts and playback do nothing; volume, apps, timers and Home Assistant work.');
    $('clavier').hidden = !!serveur.vue.clavier;

    $('delier').hidden = !serveur.vue.maison.url;
    $('version').textContent = tr('Version {}', serveur.vue.version);

    majQr();
  }

  // The local date and time of a UTC instant, in the page's language.
  function dateLocale(texte) {
    const instant = Date.parse(texte);
    if (!Number.isFinite(instant)) {
      return '';
    }
    const locale = (navigator.languages ?? []).find((l) => l.toLowerCase().startsWith(LANGUE)) ?? LANGUE;
    return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(instant);
  }

  // The last contact of a tablet in this run. The server cuts it to the minute, so a tablet
  // in touch now reads up to two minutes old.
  function texteContact(vu) {
    const instant = Date.parse(vu);
    if (!Number.isFinite(instant)) {
      return '';
    }
    const minutes = Math.floor((Date.now() - instant) / 60000);
    if (minutes < 2) {
      return tr('Active now');
    }
    if (minutes < 60) {
      return tr('Last seen {} min ago', String(minutes));
    }
    return tr('Last seen {}', dateLocale(vu));
  }

  // "5 min ago" grows old without any change in the view: brought up to date in place.
  function majContacts() {
    for (const contact of document.querySelectorAll('#appareils .contact')) {
      const texte = texteContact(contact.dataset.vu);
      if (contact.textContent !== texte) {
        contact.textContent = texte;
      }
    }
  }

  // Each tablet: its name, when it paired and was last seen, then the screen switch, Rename
  // and Forget. The rename field being typed in survives any redraw, focus and caret included.
  function dessinerAppareils() {
    const liste = $('appareils');
    const appareils = serveur.vue.appareils;
    if (ecran.renommage && !appareils.some((a) => a.id === ecran.renommage.id)) {
      ecran.renommage = null;
    }
    const actif = liste.contains(document.activeElement) ? document.activeElement : null;
    const champNom = ecran.renommage?.champ;
    const selection = actif && actif === champNom ? [champNom.selectionStart, champNom.selectionEnd] : null;
    const retrouver = actif && actif !== champNom
      ? [actif.closest('li')?.dataset.id, actif.dataset.geste] : null;

    // Tablets of one name (two iPads paired in the same minute) are told apart by their rank.
    const vus = new Map();
    const rangs = appareils.map((a) => {
      vus.set(a.nom, (vus.get(a.nom) ?? 0) + 1);
      return appareils.filter((b) => b.nom === a.nom).length > 1 ? vus.get(a.nom) : 0;
    });
    liste.replaceChildren(...(appareils.length
      ? appareils.map((appareil, i) => itemAppareil(appareil, i, rangs[i]))
      : [creer('li', {}, tr('None yet.'))]));

    if (selection && champNom.isConnected) {
      champNom.focus();
      champNom.setSelectionRange(...selection);
    } else if (retrouver) {
      [...liste.children].find((li) => li.dataset.id === retrouver[0])
        ?.querySelector(`[data-geste="${retrouver[1]}"]`)?.focus();
    }
  }

  function itemAppareil(appareil, i, rang) {
    const idNom = `appareil-${i}`;
    const enRenommage = ecran.renommage?.id === appareil.id;
    const details = [];
    if (appareil.appaire_le) {
      details.push(creer('span', {}, tr('Paired {}', dateLocale(appareil.appaire_le))));
    }
    if (appareil.vu) {
      details.push(creer('span', { className: 'contact', 'data-vu': appareil.vu }, texteContact(appareil.vu)));
    }
    const qui = enRenommage
      ? champRenommage(appareil, idNom)
      : creer('strong', { className: 'nom-appareil', id: idNom, textContent: rang ? `${appareil.nom} (${rang})` : appareil.nom });

    const ecranAllume = creer('input', {
      type: 'checkbox',
      role: 'switch',
      checked: appareil.ecran_allume === true,
      'data-geste': 'ecran',
      'aria-describedby': idNom,
    });
    ecranAllume.addEventListener('change', async () => {
      // Left enabled while the answer comes: a disabled switch would lose the keyboard focus.
      const voulu = ecranAllume.checked;
      const ok = await tenter(async () => {
        prendreVue(await appeler('/appareil', { id: appareil.id, ecran_allume: voulu }));
      });
      if (ok) {
        dessinerReste();
      } else {
        ecranAllume.checked = !voulu;
      }
    });

    return creer('li', { className: 'appareil', 'data-id': appareil.id },
      creer('div', { className: 'qui' }, qui,
        details.length ? creer('span', { className: 'quand' }, ...details.flatMap((d, k) => (k ? [' · ', d] : [d]))) : null),
      creer('div', { className: 'gestes' },
        creer('label', { className: 'interrupteur' }, ecranAllume, creer('span', {}, tr('Keep the screen on'))),
        !enRenommage && creer('button', {
          type: 'button',
          className: 'discret',
          textContent: tr('Rename'),
          'data-geste': 'renommer',
          'aria-describedby': idNom,
          onclick: () => commencerRenommage(appareil),
        }),
        creer('button', {
          type: 'button',
          className: 'discret',
          textContent: tr('Forget'),
          'data-geste': 'oublier',
          'aria-describedby': idNom,
          onclick: () => tenter(async () => {
            prendreVue(await appeler('/oublier', { id: appareil.id }));
            dessinerReste();
          }, tr('Tablet forgotten.')),
        })));
  }

  function commencerRenommage(appareil) {
    oublierAvis();
    const champNom = creer('input', {
      type: 'text',
      className: 'nom-tablette',
      maxLength: NOM_APPAREIL_MAX,
      value: appareil.nom,
      spellcheck: false,
      'aria-label': tr('Tablet name'),
      'data-geste': 'nom',
    });
    champNom.addEventListener('input', oublierAvis);
    champNom.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        enregistrerNomAppareil();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        finirRenommage();
      }
    });
    ecran.renommage = { id: appareil.id, champ: champNom };
    dessinerAppareils();
    champNom.focus();
    champNom.select();
  }

  function champRenommage(appareil, idNom) {
    const { champ: champNom } = ecran.renommage;
    champNom.id = idNom;
    return creer('span', { className: 'renommage' }, champNom,
      creer('button', { type: 'button', textContent: tr('Save'), 'data-geste': 'enregistrer', onclick: enregistrerNomAppareil }),
      creer('button', { type: 'button', className: 'discret', textContent: tr('Cancel'), 'data-geste': 'annuler', onclick: finirRenommage }));
  }

  // Back to the name, the focus on that tablet's Rename button.
  function finirRenommage() {
    const id = ecran.renommage?.id;
    oublierAvis();
    ecran.renommage = null;
    dessinerAppareils();
    [...$('appareils').children].find((li) => li.dataset.id === id)
      ?.querySelector('[data-geste="renommer"]')?.focus();
  }

  async function enregistrerNomAppareil() {
    const renommage = ecran.renommage;
    if (!renommage) {
      return;
    }
    const nom = renommage.champ.value.trim();
    const ok = await tenter(async () => {
      prendreVue(await appeler('/appareil', { id: renommage.id, nom }));
    }, tr('Tablet renamed.'));
    if (ecran.renommage !== renommage) {
      return;
    }
    if (ok) {
      ecran.renommage = null;
      dessinerReste();
      [...$('appareils').children].find((li) => li.dataset.id === renommage.id)
        ?.querySelector('[data-geste="renommer"]')?.focus();
    } else {
      marquerRefus(renommage.champ);
    }
  }

  // The QR code comes from the server and is drawn again when the first address or the port
  // changes. Any failure leaves it out: typing the address still works.
  async function majQr() {
    const premiere = serveur.vue.adresses[0] ?? '';
    const pour = `${premiere}:${serveur.vue.port}`;
    if (pour === serveur.qrPour) {
      return;
    }
    serveur.qrPour = pour;
    const numero = ++serveur.qrDemandes;
    const cadre = $('qr');
    if (!premiere) {
      cadre.hidden = true;
      cadre.replaceChildren();
    }
    let qr = null;
    try {
      qr = await appeler('/qr');
    } catch {
      qr = null;
    }
    if (numero !== serveur.qrDemandes) {
      return;
    }
    const svg = qr ? dessinerQr(qr) : null;
    if (!svg) {
      cadre.hidden = true;
      cadre.replaceChildren();
      if (!qr) {
        serveur.qrPour = null;
      }
      return;
    }
    cadre.replaceChildren(svg);
    cadre.hidden = false;
  }

  function dessinerQr({ adresse, modules }) {
    const n = Array.isArray(modules) ? modules.length : 0;
    if (!adresse || n === 0 || !modules.every((rang) => typeof rang === 'string' && rang.length === n && /^[01]+$/.test(rang))) {
      return null;
    }
    const marge = 4;
    const cote = n + 2 * marge;
    // A whole number of pixels per module keeps the edges sharp; about 180 px in all.
    const pixels = Math.max(4, Math.round(180 / cote)) * cote;
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', adresse);
    svg.setAttribute('width', String(pixels));
    svg.setAttribute('height', String(pixels));
    svg.setAttribute('viewBox', `0 0 ${cote} ${cote}`);
    svg.setAttribute('shape-rendering', 'crispEdges');
    const fond = document.createElementNS(SVG, 'rect');
    fond.setAttribute('width', String(cote));
    fond.setAttribute('height', String(cote));
    fond.setAttribute('fill', '#fff');
    let trace = '';
    modules.forEach((rang, y) => {
      for (const m of rang.matchAll(/1+/g)) {
        trace += `M${m.index + marge} ${y + marge}h${m[0].length}v1h-${m[0].length}z`;
      }
    });
    const sombres = document.createElementNS(SVG, 'path');
    sombres.setAttribute('d', trace);
    sombres.setAttribute('fill', '#16231f');
    svg.append(fond, sombres);
    return svg;
  }

  async function rafraichir() {
    if (serveur.rafraichissementEnCours || !serveur.vue) {
      return;
    }
    serveur.rafraichissementEnCours = true;
    const avant = serveur.changements;
    try {
      const nouvelle = await appeler('');
      if (avant !== serveur.changements) {
        return;
      }
      if (!resteChange(nouvelle, serveur.vue)) {
        return;
      }
      const pagesChangees = JSON.stringify(nouvelle.pages) !== JSON.stringify(serveur.vue.pages);
      serveur.vue = nouvelle;
      dessinerReste();
      // Pages changed elsewhere come along with the new view; the key being edited stays.
      if (pagesChangees) {
        if (ecran.page >= serveur.vue.pages.length) {
          ecran.page = 0;
        }
        dessinerGrille();
      }
    } catch {
      // The next action of the user shows what went wrong.
    } finally {
      serveur.rafraichissementEnCours = false;
    }
  }

  function preparerPiedDePage() {
    const langue = $('langue');
    langue.replaceChildren(
      creer('option', { value: 'en', textContent: 'English' }),
      creer('option', { value: 'fr', textContent: 'Français' }),
    );
    langue.value = LANGUE;
    langue.addEventListener('change', async () => {
      const choisie = langue.value;
      const ok = await tenter(() => appeler('/langue', { langue: choisie }));
      if (ok) {
        location.reload();
      } else {
        langue.value = LANGUE;
      }
    });
    $('aide').href = SITE + (LANGUE === 'fr' ? '/fr/installation' : '/install');
  }

  function preparerFormulaires() {
    preparerEditeur();
    $('editeur').addEventListener('submit', (e) => {
      e.preventDefault();
      if (ecran.brouillon) {
        enregistrerTouche();
      }
    });

    $('maison').addEventListener('submit', async (e) => {
      e.preventDefault();
      const relier = $('relier');
      relier.disabled = true;
      try {
        await tenter(async () => {
          prendreVue(await appeler('/maison', { url: $('url').value, jeton: $('jeton').value }));
          $('jeton').value = '';
          delete serveur.listes.entites;
          dessinerReste();
          if (ecran.brouillon?.action.type === 'maison') {
            dessinerEditeur();
          }
        }, tr('Home Assistant is connected.'));
      } finally {
        relier.disabled = false;
      }
    });

    $('delier').addEventListener('click', () => tenter(async () => {
      prendreVue(await appeler('/maison', { url: '', jeton: '' }));
      $('url').value = '';
      delete serveur.listes.entites;
      dessinerReste();
      if (ecran.brouillon?.action.type === 'maison') {
        dessinerEditeur();
      }
    }, tr('Home Assistant is disconnected.')));

    // No notice: the section follows the permission on a later refresh.
    $('clavier').addEventListener('click', () => tenter(() => appeler('/clavier', {})));
  }

  // The switch shows whether the autostart entry is there; a system without one hides it.
  function montrerConnexion({ active, disponible }) {
    $('s-connexion').hidden = disponible !== true;
    $('connexion').checked = active === true;
  }

  async function lireConnexion() {
    try {
      montrerConnexion(await appeler('/connexion'));
    } catch {
      // The next action of the user shows what went wrong.
    }
  }

  function preparerConnexion() {
    const interrupteur = $('connexion');
    interrupteur.addEventListener('change', async () => {
      const voulue = interrupteur.checked;
      interrupteur.disabled = true;
      try {
        const ok = await tenter(async () => montrerConnexion(await appeler('/connexion', { active: voulue })),
          tr(voulue ? 'Start at login is on.' : 'Start at login is off.'));
        if (!ok) {
          interrupteur.checked = !voulue;
          await lireConnexion();
        }
      } finally {
        interrupteur.disabled = false;
      }
    });
    // The entry may be changed by hand or by another settings tab meanwhile.
    window.addEventListener('focus', lireConnexion);
  }

  function lireDisposition() {
    try {
      navigator.keyboard?.getLayoutMap?.()?.then((carte) => {
        ecran.disposition = carte;
      }, () => {
        ecran.disposition = null;
      });
    } catch {
      ecran.disposition = null;
    }
  }

  async function demarrer() {
    preparerPiedDePage();
    preparerFormulaires();
    preparerConnexion();
    lireDisposition();
    try {
      serveur.vue = await appeler('');
    } catch (e) {
      avis(e.message, true);
      return;
    }
    $('url').value = serveur.vue.maison.url;
    await lireConnexion();
    dessinerReste();
    window.arrangement.brancher({
      serveur, ecran, cle, appeler, avis, oublierAvis, prendreVue, choisir, dessinerGrille, charger, caseN, toucheA,
      surMac, nouvelId,
    });
    ecran.page = 0;
    choisir(0);
    // Shown whole, never half drawn.
    $('main').hidden = false;
    // The names are fitted to their keys again whenever the keys or the type change size.
    let prevu = 0;
    const reajuster = () => {
      cancelAnimationFrame(prevu);
      prevu = requestAnimationFrame(ajusterCases);
    };
    new ResizeObserver(reajuster).observe($('touches'));
    document.fonts?.addEventListener?.('loadingdone', reajuster);
    document.fonts?.ready.then(reajuster);
    setInterval(() => {
      majContacts();
      rafraichir();
    }, RAFRAICHISSEMENT);
  }

  demarrer();
})();
